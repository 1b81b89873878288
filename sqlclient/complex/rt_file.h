/*
** Client files of the BYTE and TEXT values and of statement texts read from
** a file: open, text mode, read and close over the OS layer's descriptor
** calls. Each reports its failure as the calling thread's sqlcode.
*/
#ifndef SQLCLIENT_COMPLEX_RT_FILE_H
#define SQLCLIENT_COMPLEX_RT_FILE_H

#include <cstdint>

/* The longest file name the helpers take, trailing blanks cut. */
#define RT_FILE_NAME_MAX 260

/* Opens name (its trailing blanks cut) in binary mode: for reading
** read-only; otherwise read-write, created (permission 0600) or truncated.
** The descriptor, or -1 with sqlcode -466 (name empty or longer than 260
** bytes) or -461 (the open failed). */
int32_t rt_file_open(const char *name, int32_t for_reading);

/* Switches a descriptor from rt_file_open to text mode: from then on a
** carriage return followed by a line feed reads as the line feed alone,
** also when the pair is split between two reads. 0, or -1 without memory
** for the descriptor's state. */
int32_t rt_file_text_mode(int32_t fd);

/* Reads up to len bytes into buf: *nread (when given) gets the bytes
** delivered, 0 at the end of the file. In text mode that can be fewer than
** the file gave, never 0 before its end. 0, or -463 (*nread 0) when the
** read failed. */
int32_t rt_file_read(int32_t fd, void *buf, int32_t len, int32_t *nread);

/* Closes the descriptor and forgets its mode: 0, or -462 when the close
** failed. */
int32_t rt_file_close(int32_t fd);

#endif
