#include "module/test_function_types.hpp"

// For now both types are bare objects that the interpreter can create; the
// functions they hold, their initialisers, calls and argmin come later.

PyTypeObject TestFunctionType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro ends with its own comma
    .tp_name = "Quorlith.TestFunction",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Girshagin function.",
    .tp_new = PyType_GenericNew,
};

PyTypeObject TestFunction2Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "Quorlith.TestFunction2",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "GKLS function.",
    .tp_new = PyType_GenericNew,
};
