// The JBIG-KIT encoder interface as the worker sees it. The header carries
// no C++ linkage guard of its own, and the worker never links the library:
// it takes only the types and call shapes from here and resolves the calls
// at run time.
#pragma once

extern "C" {
#include <jbig.h>
}
