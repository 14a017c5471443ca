// The module _Quorlith: its definition and its initialisation, which readies
// the five types and registers them. The module keeps no state besides the
// static type objects.

#include "module/module_shared.hpp"
#include "module/problem_type.hpp"
#include "module/test_function_types.hpp"
#include "module/test_result_types.hpp"

namespace QuorlithModule {
namespace {

PyModuleDef ModuleDefinition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Quorlith",
    .m_doc = "Minimizer.",
    .m_size = -1,
};

struct NamedType {
    const char* name;
    PyTypeObject* type;
};

PyObject* CreateModule() {
    const NamedType types[] = {
        {"Test", &TestType},
        {"Result", &ResultType},
        {"Problem", &ProblemType},
        {"TestFunction", &TestFunctionType},
        {"TestFunction2", &TestFunction2Type},
    };
    for (const NamedType& t : types)
        if (PyType_Ready(t.type) < 0) return nullptr;

    PyObject* module = PyModule_Create2(&ModuleDefinition, 1013);
    if (module == nullptr) return nullptr;
    for (const NamedType& t : types) {
        PyObject* type = NewRef(reinterpret_cast<PyObject*>(t.type));
        // PyModule_AddObject takes over the reference only when it succeeds.
        if (PyModule_AddObject(module, t.name, type) < 0) {
            Py_DECREF(type);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

}  // namespace
}  // namespace QuorlithModule

PyMODINIT_FUNC PyInit_Quorlith() { return QuorlithModule::CreateModule(); }

// The interpreter looks for the initialisation function of the import name,
// _Quorlith.
PyMODINIT_FUNC PyInit__Quorlith() { return PyInit_Quorlith(); }
