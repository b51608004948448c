#pragma once
// Random identifiers in the textual form the rest of the system stores.
#include <string>

namespace sayloom::Uuid {

// A version 4 UUID from the kernel's random source, upper case:
// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" with Y one of 8, 9, A, B.
std::string generate();

}  // namespace sayloom::Uuid
