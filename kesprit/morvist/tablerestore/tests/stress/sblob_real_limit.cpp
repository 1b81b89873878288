/*
** A check too long and too large for the suite, run once by scripts/stress
** after its rounds: smart large objects over the real part limit of the
** object writer (102,400,000 bytes, not lowered through the environment),
** through the whole table-level restore. An object of 102,404,068 bytes
** (25,173 pages, handed on in two parts) and a second one of two extents
** beside it are archived by mkarchive, restored by morvist into the test
** server and read back whole (sblob_road_fixture.h). It writes some 300 MB
** of disk and takes about a minute; the suite checks the same road with the
** limit lowered (SblobRoad.ObjectsOverThePartLimitHandedOnInParts).
*/
#include <gtest/gtest.h>

#include "kesprit/morvist/tablerestore/tests/sblob_road_fixture.h"

namespace
{

class SblobRealLimit : public sblobroad::SblobRoadBase
{
};

TEST_F(SblobRealLimit, ObjectsOverTheRealPartLimit)
{
    over_the_part_limit(0, {{102404068, ""}, {5000, "extents=2"}}, 25300, 1);
}

} // namespace
