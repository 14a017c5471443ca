"""The module _Quorlith: its initialisation and the five types it registers."""

import ctypes
import unittest

import _Quorlith as Quorlith

TYPES = [
    ("Test", "Quorlith.Test", "Test"),
    ("Result", "Quorlith.Result", "Search result"),
    ("Problem", "Quorlith.Problem", "Problem."),
    ("TestFunction", "Quorlith.TestFunction", "Girshagin function."),
    ("TestFunction2", "Quorlith.TestFunction2", "GKLS function."),
]


class ModuleTest(unittest.TestCase):
    def test_definition(self):
        self.assertEqual(Quorlith.__name__, "Quorlith")
        self.assertEqual(Quorlith.__doc__, "Minimizer.")
        public = [name for name in vars(Quorlith) if not name.startswith("__")]
        self.assertEqual(public, [name for name, _, _ in TYPES])

    def test_types(self):
        for name, qualified, doc in TYPES:
            with self.subTest(name):
                t = getattr(Quorlith, name)
                self.assertIsInstance(t, type)
                self.assertEqual(f"{t.__module__}.{t.__qualname__}", qualified)
                self.assertEqual(t.__doc__, doc)
                # No subclasses and no weak references; only Problem, which
                # holds callables, takes part in cyclic collection.
                with self.assertRaises(TypeError):
                    type("Derived", (t,), {})
                self.assertEqual(bool(t.__flags__ & (1 << 14)), name == "Problem", "takes part in cyclic collection")
                self.assertEqual(t.__weakrefoffset__, 0)

    def test_only_problem_and_test_functions_are_made_by_calling_the_type(self):
        for name in ("Test", "Result"):
            with self.subTest(name), self.assertRaises(TypeError):
                getattr(Quorlith, name)()
        for name in ("Problem", "TestFunction", "TestFunction2"):
            with self.subTest(name):
                t = getattr(Quorlith, name)
                self.assertIs(type(t.__new__(t)), t)

    def test_both_initialisation_functions_make_the_module(self):
        library = ctypes.PyDLL(Quorlith.__file__)
        for symbol in ("PyInit_Quorlith", "PyInit__Quorlith"):
            with self.subTest(symbol):
                init = getattr(library, symbol)
                init.restype = ctypes.py_object
                module = init()
                self.assertEqual(module.__name__, "Quorlith")
                self.assertIsNot(module, Quorlith)
                # The types are the module's static type objects, shared by every module made.
                for name, _, _ in TYPES:
                    self.assertIs(getattr(module, name), getattr(Quorlith, name))


if __name__ == "__main__":
    unittest.main()
