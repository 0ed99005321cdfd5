#!/usr/bin/env python3
"""What scripts/gen-ndk-stubs.py puts in a stub, against a small map of every kind of line: the
blocks and tags the NDK leaves out, architecture tags, per-architecture and lettered levels,
variables, and symbols that have no version below their versioned= level.
  tests/ndk_stubs_test.py SCRIPTS_DIR
"""
import importlib.util
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

MAP = """\
LIBC {
  global:
    always;
    data; # var
    only_arm; # arm
    arm64_and_x86; # arm64 x86
    at_30; # introduced=30
    arm64_later; # introduced-arm64=30 introduced=21
    at_s; # introduced=S
    new_version; # introduced=21 versioned=30
    for_llndk; # llndk
    for_systemapi; # systemapi
    for_apex; # apex
    platform_only; # platform-only
  local:
    *;
};

LIBC_R { # introduced=30
  global:
    in_r;
} LIBC;

LIBC_V1 { # arm
  global:
    in_arm_block;
} LIBC_R;

LIBC_PRIVATE {
  global:
    private_one;
} LIBC_V1;

LIBC_PLATFORM {
  global:
    platform_one;
} LIBC_PRIVATE;
"""


def load(scripts):
    found = importlib.util.spec_from_file_location("gen_ndk_stubs",
                                                   os.path.join(scripts, "gen-ndk-stubs.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class StubRules(unittest.TestCase):
    def read(self, arch, api):
        blocks = GEN.read_map(self.path, arch, api)
        return {name: {s for s, _, _ in symbols} for name, symbols in blocks}

    def setUp(self):
        handle, self.path = tempfile.mkstemp(suffix=".map.txt")
        with os.fdopen(handle, "w") as f:
            f.write(MAP)

    def tearDown(self):
        os.unlink(self.path)

    def test_each_level_and_architecture(self):
        cases = [
            ("arm64", 29, {"LIBC": {"always", "data", "arm64_and_x86", "new_version"}}),
            ("arm", 29, {"LIBC": {"always", "data", "only_arm", "arm64_later", "new_version"},
                         "LIBC_V1": {"in_arm_block"}}),
            ("arm64", 30, {"LIBC": {"always", "data", "arm64_and_x86", "at_30", "arm64_later",
                                    "new_version"}, "LIBC_R": {"in_r"}}),
            ("arm64", 31, {"LIBC": {"always", "data", "arm64_and_x86", "at_30", "arm64_later",
                                    "at_s", "new_version"}, "LIBC_R": {"in_r"}}),
        ]
        for arch, api, expected in cases:
            with self.subTest(arch=arch, api=api):
                got = {k: v for k, v in self.read(arch, api).items() if v}
                self.assertEqual(got, expected)

    def test_the_next_level_that_adds_functions(self):
        self.assertEqual(GEN.first_newer(self.path, "arm64", 29),
                         (30, ["arm64_later", "at_30", "in_r"]))
        self.assertEqual(GEN.first_newer(self.path, "arm64", 30), (31, ["at_s"]))
        self.assertEqual(GEN.first_newer(self.path, "arm64", 31), (None, []))

    def test_variables_and_versions_in_the_stub(self):
        with tempfile.TemporaryDirectory() as out:
            source, script, count = GEN.write_stub("libc", GEN.read_map(self.path, "arm64", 29),
                                                   29, out)
            c_text = open(source).read()
            map_text = open(script).read()
        self.assertEqual(count, 4)
        self.assertIn("int data = 0;", c_text)
        self.assertIn("void always(void) {}", c_text)
        # Below its versioned= level a symbol is in the stub, but in no version block.
        self.assertIn("void new_version(void) {}", c_text)
        self.assertNotIn("new_version;", map_text)
        self.assertIn("    always;", map_text)
        for absent in ("for_llndk", "for_systemapi", "for_apex", "platform_only", "private_one",
                       "platform_one", "in_r", "at_30"):
            self.assertNotIn(absent, c_text)


if __name__ == "__main__":
    GEN = load(sys.argv.pop(1))
    unittest.main(verbosity=2)
