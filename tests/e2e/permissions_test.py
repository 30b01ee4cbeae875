#!/usr/bin/env python3
"""The answers to the page's permission requests."""
import sys
import unittest

import harness
from harness import APP_URL, Run


class Permissions(unittest.TestCase):
    """Answers to permission requests: (kind, address) -> state."""

    CASES = [
        (6, APP_URL + "/", 1),
        (6, APP_URL + "/chat?x=1", 1),
        (6, "HTTPS://APP.KOLVERA.COM:443/", 1),
        (6, APP_URL + ":8443/", 0),
        (6, "http://app.kolvera.com/", 0),
        (6, "https://kolvera.com/", 0),
        (6, "https://app.kolvera.com.evil.example/", 0),
        (6, "not-an-address", 0),
        (6, "-", 0),
        (1, APP_URL + "/", 0),
        (2, APP_URL + "/", 0),
        (3, APP_URL + "/", 0),
        (4, APP_URL + "/", 0),
        (13, APP_URL + "/", 0),
        (99, APP_URL + "/", 0),
    ]

    def test_table(self):
        lines = ["permission %d %s" % (kind, uri) for kind, uri, _ in self.CASES]
        prog = Run("permissions", "\n".join(lines) + "\nclose\n")
        self.assertEqual(prog.run(), 0)
        answers = [e for e in prog.record()
                   if e["ev"] == "delivered" and e["kind"] == "permission"]
        self.assertEqual(len(answers), len(self.CASES))
        puts = prog.calls("put_State")
        self.assertEqual(len(puts), len(self.CASES))
        for (kind, uri, state), answer in zip(self.CASES, answers):
            with self.subTest(kind=kind, uri=uri):
                self.assertEqual(answer["state"], state)
        self.assertEqual(prog.log_messages(), [])


if __name__ == "__main__":
    sys.exit(harness.main())
