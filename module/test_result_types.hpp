#pragma once

// Quorlith.Test and Quorlith.Result: snapshots of trials and the outcome of a
// search. Neither can be created from the interpreter; the module makes them.

#include "module/module_shared.hpp"

extern PyTypeObject TestType;
extern PyTypeObject ResultType;
