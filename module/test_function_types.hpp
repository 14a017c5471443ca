#pragma once

// Quorlith.TestFunction and Quorlith.TestFunction2: the test functions as
// callable objects of the interpreter.

#include "module/module_shared.hpp"

extern PyTypeObject TestFunctionType;
extern PyTypeObject TestFunction2Type;
