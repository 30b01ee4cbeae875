#!/usr/bin/env python3
"""Messages from the page: the echo, the reply scripts, the log lines of
messages that cannot be read."""
import sys
import unittest

import harness
from harness import hex_units, Run


class PageMessages(unittest.TestCase):
    """Messages from the page: echo, reply scripts, log lines."""

    MESSAGES = [
        '{"id":1}',
        '{"id":2,"method":"anything","params":[1,"a"]}',
        '{"id":3,"method":"\ud800"}',          # a lone surrogate inside
        '{"id":4}\x00tail',                     # U+0000: the bridge stops there
        'not json',
        '{"ID":-3}',
    ]

    @classmethod
    def setUpClass(cls):
        tokens = " ".join(hex_units(m) for m in cls.MESSAGES)
        cls.prog = Run("page_messages",
                       "message %s\nmessage ! %s\nwait 200\nclose\n"
                       % (tokens, hex_units('{"id":9}')))
        cls.status = cls.prog.run()
        cls.entries = cls.prog.record()

    def test_exit_status(self):
        self.assertEqual(self.status, 0)

    def test_echo_carries_exact_utf16_in_order(self):
        echoes = [c["a"]["text"] for c in self.prog.calls("PostWebMessageAsString")]
        strings = [c for c in echoes if c is not None]
        # The echo is a NUL-terminated text: a message holding U+0000 comes
        # back up to it, every other unit (lone surrogates too) unchanged.
        self.assertEqual(strings, [m.split("\x00")[0] for m in self.MESSAGES] +
                         ['{"id":9}'])
        # Each echo is sent while its own message is being handled.
        for i, entry in enumerate(self.entries):
            if entry["ev"] == "deliver" and entry["isString"]:
                following = next(e for e in self.entries[i + 1:]
                                 if e["ev"] == "call" and
                                 e["m"] == "PostWebMessageAsString")
                self.assertEqual(following["a"]["text"],
                                 entry["text"].split("\x00")[0])

    def test_replies_after_echoes_in_order_once_each(self):
        first_burst_end = next(i for i, e in enumerate(self.entries)
                               if e["ev"] == "action")
        scripts = [(i, e["a"]["script"]) for i, e in enumerate(self.entries)
                   if e["ev"] == "call" and e["m"] == "ExecuteScript"]
        expected = ["window._rpc[%s].resolve(null); window._rpc[%s] = undefined"
                    % (n, n) for n in ["1", "2", "3", "4", "-3", "9"]]
        self.assertEqual([s for _, s in scripts], expected)
        # The first burst's replies run after all of its echoes.
        for index, _ in scripts[:5]:
            self.assertGreater(index, first_burst_end)
        for c in self.prog.calls("ExecuteScript"):
            self.assertFalse(c["a"]["handler"])

    def test_invalid_and_non_string_messages_log_parse_failure(self):
        messages = self.prog.log_messages()
        self.assertEqual(len(messages), 2, messages)
        for m in messages:
            self.assertTrue(m.startswith("invalid RPC message: "), m)

    def test_references_held_once_and_arguments_released(self):
        # The double keeps one reference of its own to each object.
        unloaded = [e for e in self.entries if e["ev"] == "unloaded"]
        self.assertEqual(len(unloaded), 1)
        refs = unloaded[0]["refs"]
        for name in ["environment", "controller", "view"]:
            self.assertEqual(refs[name], 2, name)
        self.assertEqual(refs["web_message_args"], 0)
        self.assertEqual([e for e in self.entries if e["ev"] == "error"], [])

    def test_non_string_message_gets_no_reply(self):
        # Replies: five valid strings of the first burst and the one after
        # the non-string message; nothing for the non-string itself.
        self.assertEqual(len(self.prog.calls("ExecuteScript")), 6)


if __name__ == "__main__":
    sys.exit(harness.main())
