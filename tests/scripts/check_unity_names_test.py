#!/usr/bin/env python3
"""Tests of scripts/check-unity-names: which names it takes as private to a source, and which
sources it finds sharing one, on small source trees written for each case."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from importlib.machinery import SourceFileLoader

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-unity-names")
checker = SourceFileLoader("check_unity_names", SCRIPT).load_module()


def names_of(source):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(textwrap.dedent(source))
    try:
        return {(name, kind) for name, _, kind, _ in checker.file_local_names(f.name)}
    finally:
        os.unlink(f.name)


class FileLocalNames(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("anonymous namespace members",
             """
             namespace quenda {
             namespace {
             constexpr int kLimit = 3;
             const char* const kNames[] = {"a", "b"};
             std::atomic<int> gCount{0};
             struct Helper : Base<int> {
                 void member() {}
                 static int sm;
             };
             enum class Mode { A, B };
             template <typename T>
             T twice(T v) { return v + v; }
             auto lambdaHolder = [](int x) { return x; };
             void declaredOnly(int);
             }  // namespace
             }  // namespace quenda
             """,
             {("kLimit", "variable"), ("kNames", "variable"), ("gCount", "variable"),
              ("Helper", "type"), ("Mode", "type"), ("twice", "function"),
              ("lambdaHolder", "variable"), ("declaredOnly", "function")}),
            ("internal linkage outside an anonymous namespace",
             """
             namespace quenda {
             static int fileStatic(int) { return 0; }
             static std::mutex sMutex;
             constexpr double kRatio = 0.5;
             const std::string kText = "t";
             class Local { int x; };
             extern "C" {
             static void cCallback() {}
             }
             }
             """,
             {("fileStatic", "function"), ("sMutex", "variable"), ("kRatio", "variable"),
              ("kText", "variable"), ("Local", "type"), ("cCallback", "function")}),
            ("what other sources may share",
             """
             namespace quenda {
             const char* notConst = "x";
             extern const int kDeclared;
             int externalFunction(int a) { return a; }
             void Owner::method() { static int inFunction = 0; }
             const int Owner::kMember = 3;
             class Declared;
             int Owner::helper(int a) const { constexpr int kInside = 1; return a; }
             TEST(Suite, Name) { int local = 0; }
             }
             """,
             set()),
            ("macros left defined",
             """
             #define LEAKED 1
             #define UNDONE(x) \\
                 x
             #undef UNDONE
             // #define IN_A_COMMENT
             """,
             {("LEAKED", "macro")}),
            ("strings and comments hide braces",
             """
             namespace {
             const char* kBrace = "{";  // }
             /* { */
             constexpr auto kRaw = R"({"a": 1})";
             int after() { return '}'; }
             }
             """,
             {("kBrace", "variable"), ("kRaw", "variable"), ("after", "function")}),
        ]
        for title, source, expected in cases:
            with self.subTest(title):
                self.assertEqual(names_of(source), expected)


class Clashes(unittest.TestCase):
    def run_on(self, files, extra_cmake=""):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                with open(os.path.join(root, name), "w") as f:
                    f.write(textwrap.dedent(text))
            sources = " ".join(n for n in files if n.endswith(".cpp"))
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write(f"add_library(lib OBJECT\n  {sources}\n)\n{extra_cmake}")
            run = subprocess.run([sys.executable, SCRIPT, "--root", root],
                                 capture_output=True, text=True)
            return run.returncode, run.stdout

    def test_cases(self):
        one = "namespace {\nint shared() { return 1; }\n}\n"
        other = "static int shared() { return 2; }\n"
        cases = [
            ("one name in two sources", {"a.cpp": one, "b.cpp": other}, "", 1, "lib: shared"),
            ("names of their own", {"a.cpp": one, "b.cpp": "static int own() { return 2; }\n"},
             "", 0, ""),
            ("a source kept out of the batches",
             {"a.cpp": one, "b.cpp": other},
             "set_source_files_properties(b.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n",
             0, ""),
            ("one alias of one type", {"a.cpp": "using Clock = std::chrono::steady_clock;\n",
                                       "b.cpp": "using Clock = std::chrono::steady_clock;\n"},
             "", 0, ""),
            ("one alias of two types", {"a.cpp": "using Clock = std::chrono::steady_clock;\n",
                                        "b.cpp": "using Clock = std::chrono::system_clock;\n"},
             "", 1, "lib: Clock"),
        ]
        for title, files, cmake, code, output in cases:
            with self.subTest(title):
                got_code, got_output = self.run_on(files, cmake)
                self.assertEqual(got_code, code, got_output)
                self.assertIn(output, got_output)


if __name__ == "__main__":
    unittest.main()
