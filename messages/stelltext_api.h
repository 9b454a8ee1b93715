#pragma once

// Marks what the stelltext shared library offers to the programs that link it; everything else
// stays hidden (the library is built with -fvisibility=hidden and a version script).
#define STELLTEXT_API __attribute__((visibility("default")))
