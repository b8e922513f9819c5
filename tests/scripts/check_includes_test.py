#!/usr/bin/env python3
"""Tests of scripts/check-includes on the application's floors (the features' order among them)
and what app/ may include of the model: the script runs on a small tree
written for each case (a copy of the script in the tree's scripts/ folder), and the case says
whether it names the include."""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-includes")


def check(files):
    """Runs the checker on a tree of these files (path -> text); its exit code and output."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-includes"))
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([os.path.join(root, "scripts", "check-includes")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


# The headers the cases include, one of each floor of app/.
HEADERS = {
    "app/shell/UIManager.h": "#pragma once\n",
    "app/kernel/Navigator.h": "#pragma once\n",
    "app/services/VoiceService.h": "#pragma once\n",
    "app/toolkit/Buttons.h": "#pragma once\n",
    "app/chat/ChatManager.h": "#pragma once\n",
    "app/profiles/ProfileImages.h": "#pragma once\n",
    "app/chatpage/Page.h": "#pragma once\n",
    "app/leftpanel/Panel.h": "#pragma once\n",
    "app/capture/Capture.h": "#pragma once\n",
    "model/session/BizFacade.h": "#pragma once\n",
    # A file with includes the layering allows, so that every pass of the script has lines.
    "app/toolkit/Buttons.cpp":
        '#include "app/toolkit/Buttons.h"\n#include "model/session/BizFacade.h"\n',
}


class AppFloors(unittest.TestCase):
    def test_cases(self):
        # (what, the including file, what it includes, named as a fault)
        cases = [
            ("a feature includes the root", "app/profiles/Card.cpp", "app/shell/UIManager.h",
             True),
            ("a feature header includes the root", "app/leftpanel/Panel.h",
             "app/shell/UIManager.h", True),
            ("a feature in a deeper folder includes the root", "app/chat/emotion/Faces.cpp",
             "app/shell/UIManager.h", True),
            ("the kernel includes a feature", "app/kernel/Slots.cpp", "app/chat/ChatManager.h",
             True),
            ("the kernel includes the root", "app/kernel/Slots.h", "app/shell/UIManager.h", True),
            ("a feature includes the kernel", "app/profiles/Card.cpp", "app/kernel/Navigator.h",
             False),
            ("a feature includes another feature", "app/profiles/Card.cpp",
             "app/chat/ChatManager.h", False),
            ("the kernel includes the services", "app/kernel/Slots.cpp",
             "app/services/VoiceService.h", False),
            ("the kernel includes the toolkit", "app/kernel/Slots.cpp", "app/toolkit/Buttons.h",
             False),
            ("the kernel includes the core", "app/kernel/Slots.cpp", "model/session/BizFacade.h",
             False),
            ("the root includes a feature", "app/shell/Wiring.cpp", "app/chat/ChatManager.h",
             False),
            ("an install function includes the root", "app/profiles/ProfileWindowsInstall.cpp",
             "app/shell/UIManager.h", False),
            ("an install header includes the root", "app/notifybox/NotifyBoxInstall.h",
             "app/shell/UIManager.h", False),
            ("the program includes the root", "app/main.cpp", "app/shell/UIManager.h", False),
            # The features' order.
            ("a feature includes one above it", "app/chat/ChatWindow.cpp", "app/chatpage/Page.h",
             True),
            ("a feature in a deeper folder includes one above it", "app/chat/emotion/Faces.cpp",
             "app/profiles/ProfileImages.h", True),
            ("a feature includes one beside it", "app/profiles/Card.cpp", "app/leftpanel/Panel.h",
             True),
            ("a feature includes one it reaches through another", "app/chatpage/Page.cpp",
             "app/capture/Capture.h", False),
            ("a feature without a row includes a feature", "app/newfeature/Pane.cpp",
             "app/chat/ChatManager.h", True),
            ("a feature without a row includes the kernel", "app/newfeature/Pane.cpp",
             "app/kernel/Navigator.h", False),
            ("the services include a feature", "app/services/ChatService.cpp",
             "app/chat/ChatManager.h", True),
            ("the toolkit includes a feature", "app/toolkit/Menus.cpp",
             "app/profiles/ProfileImages.h", True),
            ("the install function of a low feature includes a higher one",
             "app/chat/ChatWindowInstall.cpp", "app/chatpage/Page.h", False),
        ]
        for what, source, include, fault in cases:
            with self.subTest(what):
                files = dict(HEADERS)
                files[source] = '#include "%s"\n' % include
                code, output = check(files)
                named = ("%s:1:" % source) in output
                self.assertEqual(named, fault, output)
                self.assertEqual(code != 0, fault, output)

    def test_a_clean_tree_passes(self):
        code, output = check(HEADERS)
        self.assertEqual(code, 0, output)


class AppAndTheModel(unittest.TestCase):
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
        # From a root file of app/: the feature folders take no manager at all (below).
        for what, include, refused in cases:
            with self.subTest(what):
                tree = dict(below)
                tree["app/Window.cpp"] = f'#include "{include}"\n'
                code, output = check(tree)
                self.assertEqual(code != 0, refused, output)
                if refused:
                    self.assertIn(f'app/Window.cpp:1:#include "{include}"', output)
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


class FeaturesAndTheManagers(unittest.TestCase):
    def test_who_may_include_a_manager(self):
        below = {
            "model/groups/GroupManager.h": "#pragma once\n",
            "model/media/ZuBMResourceConsoleService.h": "#pragma once\n",
            "model/entity/ZuBMGroup.h": "#pragma once\n",
            "app/services/ChatRoomService.h": '#pragma once\n'
                                              '#include "model/groups/GroupManager.h"\n',
        }
        cases = [
            # (what, the including file, what it includes, refused)
            ("a feature includes a manager", "app/chat/ChatWindow.cpp",
             "model/groups/GroupManager.h", True),
            ("a feature header includes a manager", "app/chatpage/Page.h",
             "model/groups/GroupManager.h", True),
            ("a feature in a deeper folder includes a model service",
             "app/chat/compose/Editor.cpp", "model/media/ZuBMResourceConsoleService.h", True),
            ("a feature no one listed includes a manager", "app/newfeature/Pane.cpp",
             "model/groups/GroupManager.h", True),
            ("a feature includes an entity", "app/chat/ChatWindow.cpp",
             "model/entity/ZuBMGroup.h", False),
            ("a feature includes a typed service", "app/cloudfiles/FileTab.cpp",
             "app/services/ChatRoomService.h", False),
            ("an install function includes a manager", "app/chat/ChatWindowInstall.cpp",
             "model/groups/GroupManager.h", False),
            ("a root file of app includes a manager", "app/WindowsInstall.h",
             "model/groups/GroupManager.h", False),
            ("the root includes a manager", "app/shell/Facade.cpp",
             "model/groups/GroupManager.h", False),
            ("the kernel includes a manager", "app/kernel/Relay.cpp",
             "model/groups/GroupManager.h", False),
            ("a list window includes a manager", "app/leftpanel/Panel.cpp",
             "model/groups/GroupManager.h", True),
            ("the services include a manager", "app/services/GroupsService.cpp",
             "model/groups/GroupManager.h", False),
        ]
        for what, source, include, refused in cases:
            with self.subTest(what):
                tree = dict(below)
                tree[source] = f'#include "{include}"\n'
                code, output = check(tree)
                self.assertEqual(code != 0, refused, output)
                if refused:
                    self.assertIn(f'core managers: {source}:1:#include "{include}"', output)
                else:
                    self.assertEqual(output, "")


if __name__ == "__main__":
    unittest.main()
