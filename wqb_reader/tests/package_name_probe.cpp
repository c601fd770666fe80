// Compiles only when PACKAGE_NAME is a type the package interface offers;
// the build tests compile it with names it must offer and names it must not.
#include "wqb_reader/wqb_reader.hpp"

using Probe = wqb_reader::PACKAGE_NAME;
