#!/usr/bin/env python3
"""Keeps the README's Layout table and the design page true to the tree: every folder the table
names exists, every folder of the tree has its row, and every path the design page names exists.

The folders under tests/ mirror the source tree and are named by the tests/ row; the folders of
found fuzz inputs below tests/fuzz/ are data."""

import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MIRRORS = {"app", "audio", "core", "model", "platform", "runtime"}


def tree_folders():
    """Every folder that holds a tracked file, as "a/b/" (git's view where there is one, so a
    build folder or a stray local folder does not count)."""
    try:
        files = subprocess.run(["git", "-C", ROOT, "ls-files"], check=True, capture_output=True,
                               text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(top, n), ROOT) for n in names]
    folders = set()
    for f in filter(None, files):
        parts = f.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]) + "/")
    return folders


def exempt(folder):
    parts = folder.rstrip("/").split("/")
    if parts[0] != "tests":
        return False
    return len(parts) > 2 or (len(parts) == 2 and parts[1] in MIRRORS)


def layout_rows(readme):
    section = re.search(r"^## Layout\n(.*?)(?=^## )", readme, re.S | re.M)
    if not section:
        return None
    rows = [line for line in section.group(1).split("\n") if line.startswith("| `")]
    return [re.match(r"\| `([^`]+)`", row).group(1) for row in rows]


def design_paths(text):
    """Backticked words of the design page that name a path of the tree: a folder ("app/chat/")
    or a file with an extension below one of the project's top folders."""
    tops = ("app/", "model/", "core/", "runtime/", "platform/", "peer/", "audio/", "tests/",
            "bench/", "scripts/", "docs/", ".ci/")
    paths = set()
    for word in re.findall(r"`([^`\s]+)`", text):
        word = word.rstrip(".,:;")
        if word.startswith(tops) and "*" not in word and "…" not in word and "<" not in word:
            paths.add(word)
    return paths


class ReadmeLayout(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            self.readme = f.read()

    def test_every_named_folder_exists_and_every_folder_is_named(self):
        rows = layout_rows(self.readme)
        self.assertIsNotNone(rows, "the README has no Layout section")
        self.assertEqual(len(rows), len(set(rows)), "a folder has two rows")
        missing = [r for r in rows if not os.path.isdir(os.path.join(ROOT, r))]
        self.assertEqual(missing, [], "rows for folders that do not exist")
        unnamed = sorted(f for f in tree_folders() if not exempt(f) and f not in rows)
        self.assertEqual(unnamed, [], "folders without a row in the README's Layout table")

    def test_the_design_page_is_linked_and_names_only_what_exists(self):
        self.assertIn("(docs/DESIGN.md)", self.readme)
        with open(os.path.join(ROOT, "docs", "DESIGN.md"), encoding="utf-8") as f:
            design = f.read()
        absent = sorted(p for p in design_paths(design)
                        if not os.path.exists(os.path.join(ROOT, p)))
        self.assertEqual(absent, [], "paths on the design page that do not exist")


class Helpers(unittest.TestCase):
    def test_mirrors_and_fuzz_inputs_are_exempt_and_source_folders_are_not(self):
        cases = [("tests/", False), ("tests/support/", False), ("tests/app/", True),
                 ("tests/app/chat/", True), ("tests/fuzz/regressions/inbound/", True),
                 ("app/chat/", False), ("runtime/base/", False)]
        for folder, expected in cases:
            with self.subTest(folder=folder):
                self.assertEqual(exempt(folder), expected)

    def test_design_paths_takes_paths_and_leaves_other_words(self):
        text = ("`app/chat/` and `model/message/MessageChange.h`, `runtime/base/AnyInteger.h`, "
                "`Result<T>`, `ui::onMain`, `tests/app/…`")
        self.assertEqual(design_paths(text), {"app/chat/", "model/message/MessageChange.h",
                                              "runtime/base/AnyInteger.h"})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
