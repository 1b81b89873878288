/*
** A library that exists but cannot be loaded: it needs a variable that no
** library defines, so the loader refuses it when it binds the library.
*/
extern "C" int glutest_missing_variable;

extern "C" int glutest_broken_value(void)
{
    return glutest_missing_variable;
}
