#pragma once

// What every file of the extension module needs: the interpreter's header,
// included first as the interpreter requires, and the small helpers that
// CPython 3.9 lacks.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace QuorlithModule {

// Py_NewRef arrived only with CPython 3.10; the module is built against 3.9.
inline PyObject* NewRef(PyObject* object) {
    Py_INCREF(object);
    return object;
}

}  // namespace QuorlithModule
