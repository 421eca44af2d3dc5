"""Tests of check_layers.py on small trees made here (python3 -m unittest)."""
import os
import tempfile
import unittest

import check_layers

LAYERS_MD = """# Layers
| rank | layer | folders |
|---|---|---|
| 1 | text | `platform/text` |
| 2 | com | `platform/com` |
| 3 | manager | `manager` |
| 4 | search | `search` |
| 5 | tools | `tools` |

| test files of | may also include | why |
|---|---|---|
| `manager` | `tools/builder` | fixtures |
"""


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write('docs/layers.md', LAYERS_MD)
        self.write('CMakeLists.txt', 'add_subdirectory(platform)\nadd_subdirectory(manager)\n'
                                     'add_subdirectory(search)\nadd_subdirectory(tests)\n')
        self.write('platform/CMakeLists.txt', 'add_subdirectory(text)\nadd_subdirectory(com)\n')
        self.write('platform/text/text.h', '#include <string>\n')
        self.write('platform/com/com.cc', '#include "platform/text/text.h"\n#include <qx/com.h>\n')
        self.write('manager/m.cc', '#include "platform/com/x.h"\n#include "m.h"\n')
        self.write('search/s.cc', '#include "manager/m.h"\n')
        self.write('tools/builder/b.h', '')
        self.write('tests/support/testsupport.h', '')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    def test_a_tree_that_follows_the_table_passes(self):
        self.assertEqual(check_layers.check(self.root), [])

    def test_includes_of_a_higher_layer_are_named_with_their_line(self):
        cases = [
            ('manager/m.h', '// x\n#include "search/s.h"\n', 'manager/m.h:2', 'search'),
            ('platform/text/t.cc', '#  include <manager/m.h>\n', 'platform/text/t.cc:1', 'manager'),
            ('search/s.h', '#include "tools/builder/b.h"\n', 'search/s.h:1', 'tools'),
            ('manager/m.h', '#include "tests/support/testsupport.h"\n', 'manager/m.h:1',
             'no layer'),
        ]
        for rel, text, where, what in cases:
            with self.subTest(rel=rel, text=text):
                self.tearDown()
                self.setUp()
                self.write(rel, text)
                faults = check_layers.check(self.root)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(where + ':'), faults)
                self.assertIn(what, faults[0])

    def test_test_files_take_the_helpers_and_only_the_exceptions_listed(self):
        self.write('manager/merge_test.cc',
                   '#include "tests/support/testsupport.h"\n#include "tools/builder/b.h"\n')
        self.write('manager/manager_test_util.h', '#include "tools/builder/b.h"\n')
        self.assertEqual(check_layers.check(self.root), [])
        self.write('search/s_test.cc', '#include "tools/builder/b.h"\n')
        faults = check_layers.check(self.root)
        self.assertEqual(len(faults), 1, faults)
        self.assertTrue(faults[0].startswith('search/s_test.cc:1:'))

    def test_subdirectories_out_of_rank_order_are_named(self):
        self.write('CMakeLists.txt', 'add_subdirectory(platform)\nadd_subdirectory(search)\n'
                                     'add_subdirectory(manager)\n')
        self.write('platform/CMakeLists.txt', 'add_subdirectory(com)\nadd_subdirectory(text)\n')
        faults = check_layers.check(self.root)
        self.assertEqual(len(faults), 2, faults)
        self.assertTrue(faults[0].startswith('CMakeLists.txt:3: add_subdirectory(manager)'))
        self.assertTrue(faults[1].startswith('platform/CMakeLists.txt:2: add_subdirectory(text)'))

    def test_a_page_without_the_table_is_a_fault(self):
        self.write('docs/layers.md', '# Layers\n')
        self.assertEqual(len(check_layers.check(self.root)), 1)


if __name__ == '__main__':
    unittest.main()
