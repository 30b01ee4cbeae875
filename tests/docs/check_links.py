#!/usr/bin/env python3
"""Checks the links between the project's documents.

Reads README.md, CHANGELOG.md and every docs/*.md under the given root and
reports each relative link whose file does not exist, and each #anchor that
is not a heading of the document it points into. Headings become anchors as
GitHub makes them: the text in lower case, punctuation dropped, spaces as
hyphens, a repeated heading numbered -1, -2, ... Links with a scheme
(https:, mailto:) lead outside and are not followed; text inside code
(fenced blocks and `spans`) holds no links.

    check_links.py ROOT

Prints one line per broken link, as FILE:LINE: TARGET: WHY, and exits 1 when
there is any; otherwise prints how many links it checked and exits 0.
"""

import os
import re
import sys
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target), the target up to white space or the
# closing parenthesis (an optional "title" may follow).
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target at the start of a line.
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def documents(root):
    """The documents whose links are checked, as paths relative to root."""
    names = [n for n in ("README.md", "CHANGELOG.md")
             if os.path.isfile(os.path.join(root, n))]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted(os.path.join("docs", n) for n in os.listdir(docs)
                        if n.endswith(".md"))
    return names


def prose_lines(text):
    """(line number, line, line with its code spans blanked out) of every
    line outside fenced code: nothing in a span reads as a link, but a
    heading keeps its span's text."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and \
                    len(match.group(1)) >= len(fence):
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, line, CODE_SPAN.sub(lambda m: " " * len(m.group(0)),
                                          line)


def slug(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # links: text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.replace("`", "").replace("*", "")
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor a document offers."""
    found = set()
    counts = {}
    for _, line, _ in prose_lines(text):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(2))
            count = counts.get(base, 0)
            counts[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ANCHOR.findall(line))
    return found


def links(text):
    """(line number, target) of every link in a document."""
    for number, _, line in prose_lines(text):
        for target in INLINE_LINK.findall(line):
            yield number, target
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)


def check(root):
    """(number of links checked, list of faults) for the documents in root."""
    names = documents(root)
    if "README.md" not in names:
        return 0, [f"{root}: no README.md to check"]
    texts = {}

    def read(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    checked = 0
    faults = []
    for name in names:
        source = os.path.join(root, name)
        for number, target in links(read(source)):
            if not target or SCHEME.match(target):
                continue
            checked += 1
            path, _, fragment = target.partition("#")
            where = os.path.normpath(
                os.path.join(os.path.dirname(source), unquote(path))) \
                if path else source
            fault = None
            if os.path.relpath(where, root).startswith(os.pardir):
                fault = "leads outside the project"
            elif not os.path.exists(where):
                fault = "no such file"
            elif fragment:
                if not where.endswith(".md") or os.path.isdir(where):
                    fault = "an anchor in a file that is not a document"
                elif unquote(fragment) not in anchors(read(where)):
                    fault = f"no heading for #{fragment} in " \
                        f"{os.path.relpath(where, root)}"
            if fault:
                faults.append(f"{name}:{number}: {target}: {fault}")
    return checked, faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_links.py ROOT")
    root = sys.argv[1]
    checked, faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} of {checked} links lead nowhere")
        return 1
    print(f"{checked} links checked in {len(documents(root))} documents; "
          "each leads somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
