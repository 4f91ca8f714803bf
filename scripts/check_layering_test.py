#!/usr/bin/env python3
"""Tests of check_layering.py's include-cycle finding and of the names it
refuses, on small trees made in a temporary folder:
scripts/check_layering_test.py"""
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402


def run_check(files, known=(), known_uses=()):
    """(exit status, output) of the check over a tree of {path: text}."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        saved = sys.argv, check_layering.KNOWN_CYCLES, check_layering.KNOWN_TASK_MANAGER_USES
        sys.argv = ["check_layering.py", root]
        check_layering.KNOWN_CYCLES = [set(k) for k in known]
        check_layering.KNOWN_TASK_MANAGER_USES = set(known_uses)
        out = io.StringIO()
        try:
            with redirect_stdout(out):
                status = check_layering.main()
        finally:
            sys.argv, check_layering.KNOWN_CYCLES, check_layering.KNOWN_TASK_MANAGER_USES = saved
        return status, out.getvalue()


def inc(*headers):
    return "".join(f'#include "{h}"\n' for h in headers)


class IncludeCycleTest(unittest.TestCase):
    def test_cycles_between_units(self):
        # Each case: the tree, and the units of the one cycle found (None: none).
        cases = [
            # Two units whose .cpp files include each other's headers.
            ({"core/a.h": "", "core/a.cpp": inc("core/a.h", "core/b.h"),
              "core/b.h": "", "core/b.cpp": inc("core/b.h", "core/a.h")},
             {"core/a", "core/b"}),
            # Through a third unit.
            ({"core/a.h": inc("core/b.h"), "core/b.h": inc("core/c.h"),
              "core/c.h": "", "core/c.cpp": inc("core/a.h")},
             {"core/a", "core/b", "core/c"}),
            # A header and its own .cpp are one unit: no cycle.
            ({"core/a.h": "", "core/a.cpp": inc("core/a.h", "core/b.h"), "core/b.h": ""},
             None),
            # A .cpp without a header of its own joins the class it defines.
            ({"core/a.h": "class CA {\npublic:\n    void F();\n};\n",
              "core/a_more.cpp": inc("core/a.h", "core/b.h") + "void CA::F() {}\n",
              "core/b.h": inc("core/a.h")},
             {"core/a", "core/b"}),
            # A .cpp that defines nothing of ours stands alone.
            ({"core/a.h": "", "core/main.cpp": inc("core/a.h"), "core/b.h": ""}, None),
        ]
        for files, cycle in cases:
            with self.subTest(files=sorted(files)):
                status, out = run_check(files)
                if cycle is None:
                    self.assertEqual(status, 0, out)
                else:
                    self.assertEqual(status, 1, out)
                    self.assertIn(f"include cycle of {len(cycle)} units ({', '.join(sorted(cycle))})",
                                  out)

    def test_the_hops_name_the_includes(self):
        status, out = run_check({"core/a.h": "\n" + inc("core/b.h"), "core/b.h": "",
                                 "core/b.cpp": inc("core/b.h", "core/a.h")})
        self.assertEqual(status, 1)
        self.assertIn("core/a.h:2: core/a includes core/b", out)
        self.assertIn("core/b.cpp:2: core/b includes core/a", out)

    def test_known_cycles_pass_while_they_do_not_grow(self):
        pair = {"core/a.h": inc("core/b.h"), "core/b.h": inc("core/a.h")}
        self.assertEqual(run_check(pair, known=[{"core/a", "core/b"}])[0], 0)
        grown = dict(pair, **{"core/b.h": inc("core/c.h"), "core/c.h": inc("core/a.h")})
        status, out = run_check(grown, known=[{"core/a", "core/b"}])
        self.assertEqual(status, 1, out)
        status, out = run_check({"core/a.h": "", "core/b.h": ""}, known=[{"core/a", "core/b"}])
        self.assertEqual(status, 0)
        self.assertIn("is gone", out)


class EngineTaskNameTest(unittest.TestCase):
    def test_the_desktop_folders_name_no_task_object(self):
        status, out = run_check({"ui/a.h": "class CTask;\nvoid Show(CTask& task);\n",
                                 "dialogs/b.cpp": "// a CTaskSheet is not the task\n",
                                 "shell/c.h": "class CTask;\n"})
        self.assertEqual(status, 1)
        self.assertIn("ui/a.h:1: ui/ names the engine's CTask", out)
        self.assertIn("ui/a.h:2: ui/ names the engine's CTask", out)
        self.assertNotIn("dialogs/b.cpp", out)
        self.assertNotIn("shell/c.h", out)


class TaskManagerNameTest(unittest.TestCase):
    def test_only_the_engine_and_the_programs_name_the_task_manager(self):
        use = "void F() { if (g_taskManager) g_taskManager->Tick(); }\n"
        # Each case: the file naming the task manager, and whether it is refused.
        cases = [
            ("shell/a.cpp", use, True),
            ("shell/b.h", "int32_t c = CTaskManager::kAll;\n", True),
            ("ui/c.cpp", use, True),
            ("bench/d.cpp", use, True),
            ("engine/e.cpp", use, False),
            ("apps/halvern/f.cpp", use, False),
            ("tests/shell/g_test.cpp", use, False),
            ("shell/h.cpp", "auto* g_taskManagerShown = nullptr;\n", False),
        ]
        for path, text, refused in cases:
            with self.subTest(path=path):
                status, out = run_check({path: text})
                self.assertEqual(status, 1 if refused else 0, out)
                if refused:
                    self.assertIn(f"{path}:1: {path.split('/')[0]}/ names the engine's ", out)

    def test_known_uses_pass_until_they_are_gone(self):
        use = {"shell/a.cpp": "CTaskManager* m = g_taskManager;\n"}
        status, out = run_check(use, known_uses={"shell/a.cpp"})
        self.assertEqual(status, 0, out)
        self.assertNotIn("note:", out)
        status, out = run_check({"shell/a.cpp": ""}, known_uses={"shell/a.cpp"})
        self.assertEqual(status, 0, out)
        self.assertIn("note: shell/a.cpp no longer names the task manager", out)


class EngineGlobalNameTest(unittest.TestCase):
    def test_the_folders_above_the_engine_name_none_of_its_globals(self):
        header = {"engine/web.h": "class CFetch;\nextern CFetch* g_fetchList;\n"
                                  "extern CTaskManager* g_taskManager;\n"
                                  "void Fetch(); // g_notDeclared\n"}
        use = "void F() { if (g_fetchList) g_fetchList->Go(); }\n"
        # Each case: the file naming a global, and the global it is refused for.
        cases = [
            ("shell/a.cpp", use, "g_fetchList"),
            ("ui/b.cpp", use, "g_fetchList"),
            ("dialogs/c.cpp", use, "g_fetchList"),
            ("engine/d.cpp", use, None),
            ("apps/halvern/e.cpp", use, None),
            ("tests/shell/f_test.cpp", use, None),
            ("shell/g.cpp", "int g_fetchListShown = 0;\n", None),
            ("shell/h.cpp", "int g_notDeclared = 0;\n", None),
        ]
        for path, text, refused in cases:
            with self.subTest(path=path):
                status, out = run_check(dict(header, **{path: text}))
                self.assertEqual(status, 1 if refused else 0, out)
                if refused:
                    self.assertIn(f"{path}:1: {path.split('/')[0]}/ names the engine's global "
                                  f"{refused} (reach the engine through engine/engine_api.h)", out)
        # The task manager's own rule names it once, not twice.
        status, out = run_check(dict(header, **{"shell/i.cpp": "auto* m = g_taskManager;\n"}))
        self.assertEqual(out.count("shell/i.cpp:1:"), 1, out)


if __name__ == "__main__":
    unittest.main()
