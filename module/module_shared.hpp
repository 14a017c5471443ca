#pragma once

// What every file of the extension module needs: the interpreter's header,
// included first as the interpreter requires, and the small helpers that
// several files use.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace QuorlithModule {

// Py_NewRef arrived only with CPython 3.10; the module is built against 3.9.
inline PyObject* NewRef(PyObject* object) {
    Py_INCREF(object);
    return object;
}

// A new tuple of count items made by makeItem(i), or null with the
// interpreter's error set.
template <typename MakeItem>
PyObject* NewTuple(size_t count, MakeItem makeItem) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
    if (tuple == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = makeItem(i);
        if (item == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

}  // namespace QuorlithModule
