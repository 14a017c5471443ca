#include "module/test_result_types.hpp"

// For now both types are bare objects: their members, text forms and the
// making of Tests from trials come with the search. With no creation function,
// calling either type from the interpreter fails.

PyTypeObject TestType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro ends with its own comma
    .tp_name = "Quorlith.Test",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Test",
};

PyTypeObject ResultType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "Quorlith.Result",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Search result",
};
