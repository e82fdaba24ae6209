// Boost.JSON is used as a compiled library without a separate package: its sources are built here,
// once for the whole program.
#include <boost/json/src.hpp>
