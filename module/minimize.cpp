#include "module/problem_type.hpp"

// The search itself is not built yet.
PyObject* Problem_Minimize(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Minimize is not available yet.");
    return nullptr;
}
