// The Windows build uses Boost.JSON and xxHash header-only: their
// implementations are compiled once, here.
#include <boost/json/src.hpp>

#define XXH_STATIC_LINKING_ONLY
#define XXH_IMPLEMENTATION
#include <xxhash.h>
