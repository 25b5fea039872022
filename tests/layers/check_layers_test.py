#!/usr/bin/env python3
"""The layering check on small fixture trees: a clean tree passes, and each
kind of fault (upward include, include within a layer, relative include going
up, Qt in the pure maths, a widget in the measurement engine or the services
on it: server, publisher, web server; a folder without a layer) fails naming
the file."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check_layers.py")

CLEAN_TREE = {
    "analysis/units.h": "#pragma once\n#include <vector>\n",
    "core/wmv.h": '#pragma once\n#include "analysis/units.h"\n#include <QString>\n',
    "device/wavemeter.h": '#pragma once\n#include "core/wmv.h"\n#include "errors.h"\n',
    "device/errors.h": "#pragma once\n",
    "measure/cycle.cpp": '#include "device/wavemeter.h"\n#include "../core/wmv.h"\n',
    "measure/measureloop.h": "#pragma once\n#include <QObject>\n#include <QtCore/QString>\n",
    "measureui/wmwidget.h": '#pragma once\n#include "measure/measureloop.h"\n#include <QWidget>\n',
    "server/wmserver.cpp": '#include "measure/measureloop.h"\n#include <QFile>\n',
    "web/feed.cpp": '#include "measure/readingbus.h"\n#include "publish/readingjson.h"\n',
    "publish/readingjson.h": '#pragma once\n#include "analysis/units.h"\n',
    "app/startup.cpp": '#include "measure/cycle.h"\n#include "device/wavemeter.h"\n',
}


def run_checker(tree):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return r.returncode, r.stdout


def planted(rel, text):
    tree = dict(CLEAN_TREE)
    tree[rel] = tree.get(rel, "") + text
    return tree


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        status, out = run_checker(CLEAN_TREE)
        self.assertEqual(status, 0, out)

    def test_faults_fail_and_name_the_line(self):
        cases = [
            ("device/wavemeter.h", '#include "app/startup.h"\n', "device/wavemeter.h:4:"),
            ("device/wavemeter.h", '#include "measure/cycle.h"\n', "device/wavemeter.h:4:"),
            ("core/wmv.h", '#include "../device/errors.h"\n', "core/wmv.h:4:"),
            ("device/errors.h", '#include "vekui/vekdevice.h"\n', "device/errors.h:2:"),
            ("analysis/units.h", "#include <QVector>\n", "analysis/units.h:3: includes Qt"),
            ("analysis/units.h", "#include <QtCore/QString>\n", "analysis/units.h:3:"),
            ("newfolder/x.h", "#pragma once\n", "newfolder/: folder has no layer"),
            ("measure/cycle.cpp", "#include <QLabel>\n", "measure/cycle.cpp:3: includes widget"),
            ("measure/measureloop.h", "#include <QtWidgets/QWidget>\n",
             "measure/measureloop.h:4: includes widget"),
            ("measure/cycle.cpp", '#include "measureui/wmwidget.h"\n',
             "measure/cycle.cpp:3: includes widget"),
            ("measure/cycle.cpp", '#include "../measureui/wmwidget.h"\n',
             "measure/cycle.cpp:3: includes widget"),
            ("server/wmserver.cpp", "#include <qcustomplot.h>\n", "server/wmserver.cpp:3: includes widget"),
            ("server/wmserver.cpp", "#include <QGraphicsView>\n", "server/wmserver.cpp:3:"),
            ("publish/publisher.cpp", "#include <QPrinter>\n", "publish/publisher.cpp:1: includes widget"),
            ("web/feed.cpp", "#include <QWidget>\n", "web/feed.cpp:3: includes widget"),
            ("web/feed.cpp", "#include <QtWidgets/QLabel>\n", "web/feed.cpp:3: includes widget"),
            ("web/feed.cpp", "#include <qcustomplot.h>\n", "web/feed.cpp:3: includes widget"),
            ("web/feed.cpp", '#include "measureui/wmwidget.h"\n', "web/feed.cpp:3: includes widget"),
            ("web/feed.cpp", '#include "../measureui/wmwidget.h"\n', "web/feed.cpp:3: includes widget"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel, text=text):
                status, out = run_checker(planted(rel, text))
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
