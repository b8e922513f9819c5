#!/usr/bin/env python3
"""Tests of scripts/check-includes: the script runs on a small tree written for each case (a copy
of the script in its scripts/ folder, so that the tree is its root) and names the include lines
that break a floor."""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-includes")


def check(files):
    """Runs the checker over a tree of {path: text}; answers its exit code and its output."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-includes"))
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run(["bash", os.path.join(root, "scripts", "check-includes")],
                             capture_output=True, text=True)
        return run.returncode, run.stdout


class AppFloor(unittest.TestCase):
    def test_what_the_application_may_include_from_the_model(self):
        below = {
            "model/protocol/Reply.h": "#pragma once\n",
            "model/store/Row.h": "#pragma once\n",
            "model/session/Requests.h": '#pragma once\n#include "model/protocol/Reply.h"\n',
            "model/groups/Manager.h": '#pragma once\n#include "model/store/Row.h"\n',
        }
        cases = [
            # (what, the application's include, refused)
            ("the protocol", "model/protocol/Reply.h", True),
            ("the store", "model/store/Row.h", True),
            ("a session service", "model/session/Requests.h", False),
            ("a manager", "model/groups/Manager.h", False),
        ]
        for what, include, refused in cases:
            with self.subTest(what):
                tree = dict(below)
                tree["app/feature/Window.cpp"] = f'#include "{include}"\n'
                code, output = check(tree)
                self.assertEqual(code != 0, refused, output)
                if refused:
                    self.assertIn(f'app/feature/Window.cpp:1:#include "{include}"', output)
                else:
                    self.assertEqual(output, "")

    def test_the_model_itself_still_reaches_its_protocol_and_store(self):
        code, output = check({
            "model/protocol/Reply.h": "#pragma once\n",
            "model/store/Row.h": "#pragma once\n",
            "model/session/Requests.cpp": '#include "model/protocol/Reply.h"\n'
                                          '#include "model/store/Row.h"\n',
        })
        self.assertEqual((code, output), (0, ""))


if __name__ == "__main__":
    unittest.main()
