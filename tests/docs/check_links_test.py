#!/usr/bin/env python3
"""Shows that check_links.py finds each kind of broken link between
documents, and none where every link leads somewhere."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_links  # noqa: E402

GUIDE = """# Guide

## The `x` thing

## Same

## Same

Back to the [door](../README.md#the-door).
"""

# Every link here leads somewhere; the broken ones inside code are no links.
GOOD_README = """# Kolvera

## The door

- [guide](docs/guide.md), [its heading](docs/guide.md#the-x-thing),
  [the second "Same"](docs/guide.md#same-1), [here](#the-door),
  [a folder](docs/), ![an image](docs/guide.md "title"), [ref][r],
  [outside](https://example.com/nowhere#x), [mail](mailto:a@b.c)
- `[in a span](missing.md)`

```md
[in a block](missing.md#nowhere)
```

[r]: docs/guide.md#same
"""


def make_tree(root, readme, guide=GUIDE):
    os.makedirs(os.path.join(root, "docs"))
    if readme is not None:
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(readme)
    with open(os.path.join(root, "docs", "guide.md"), "w") as f:
        f.write(guide)


class CheckLinks(unittest.TestCase):
    def test_links_that_lead_somewhere_pass(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, GOOD_README)
            checked, faults = check_links.check(root)
            self.assertEqual(faults, [])
            # The guide's link and the README's seven local ones (the
            # reference definition counted once, its use not).
            self.assertEqual(checked, 8)

    def test_each_broken_link_is_found(self):
        # (README line, what the fault must say)
        cases = [
            ("[a](docs/nope.md)", "README.md:5: docs/nope.md: no such file"),
            ("[a](#nowhere)", "README.md:5: #nowhere: no heading for "
             "#nowhere in README.md"),
            ("[a](docs/guide.md#nowhere)", "no heading for #nowhere in "
             "docs/guide.md"),
            ("[a](docs/guide.md#same-2)", "no heading for #same-2"),
            ("[a](docs/guide.md#The-x-thing)", "no heading for #The-x-thing"),
            ("![a](docs/logo.png)", "docs/logo.png: no such file"),
            ("[a][r]\n\n[r]: docs/gone.md", "README.md:7: docs/gone.md: "
             "no such file"),
            ("[a](docs/#x)", "an anchor in a file that is not a document"),
            ("[a](../elsewhere.md)", "leads outside the project"),
        ]
        for line, expected in cases:
            with self.subTest(line=line), \
                    tempfile.TemporaryDirectory() as root:
                make_tree(root, f"# Kolvera\n\n## The door\n\n{line}\n")
                _, faults = check_links.check(root)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_a_manual_is_read_from_its_own_folder(self):
        # A link written as if from the root does not resolve from docs/.
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, "# Kolvera\n",
                      guide="# Guide\n\nSee the [README](README.md).\n")
            _, faults = check_links.check(root)
            self.assertEqual(faults,
                             ["docs/guide.md:3: README.md: no such file"])

    def test_exit_status(self):
        script = os.path.join(HERE, "check_links.py")
        for readme, status in ((GOOD_README, 0), ("[a](#gone)\n", 1),
                               (None, 1)):
            with self.subTest(readme=readme), \
                    tempfile.TemporaryDirectory() as root:
                make_tree(root, readme)
                run = subprocess.run([sys.executable, "-B", script, root],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout)


if __name__ == "__main__":
    unittest.main()
