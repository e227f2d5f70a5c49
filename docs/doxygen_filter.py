#!/usr/bin/env python3
"""Doxygen input filter for the public headers.

The headers document themselves in plain // comments, written for people who read the header.
This filter hands Doxygen the same text as documentation, so the reference and the headers say
the same thing and nothing is written twice. It follows the headers' own conventions:

- the comment that opens a file documents the file (shown as laid out: it holds tables and byte
  layouts);
- a comment block directly above a declaration documents it, and every declaration after it up
  to the next blank line, comment or end of scope (a run such as the header accessors of
  policy.h shares one comment): each later declaration of the run gets the same text;
- a comment at the end of a declaration's line documents that declaration alone.

Comments followed by a blank line (section titles), comments inside function bodies and comments
above access specifiers, preprocessor lines other than #define or closing braces stay plain
comments. Comments
already written for Doxygen (/// and //!) pass unchanged. The text is escaped so that Doxygen
shows the text unchanged. Every line maps to one line, so Doxygen's line numbers are the header's.

Usage (as Doxygen's INPUT_FILTER): doxygen_filter.py HEADER > filtered text on standard output
"""
import re
import sys

SPECIAL = re.compile(r'([\\@<>&#%$])')
ENDS_RUN = re.compile(r'^\s*($|#(?!define)|}|public:|private:|protected:|namespace\b|extern "C"|//)')
SCOPE = re.compile(r'\b(class|struct|namespace|enum|union)\b|^\s*extern "C"')


def escape(text):
    return SPECIAL.sub(r'\\\1', text)


def comment_text(line):
    return line.split('//', 1)[1]


def is_plain_comment(line):
    stripped = line.strip()
    return stripped.startswith('//') and not stripped.startswith(('///', '//!'))


def code_part(line):
    """The line without its trailing comment (a // inside a string literal is kept)."""
    code, sep, _ = line.partition('//')
    return code if sep and code.count('"') % 2 == 0 else line


class Braces:
    """Tracks which braces open scopes (classes, namespaces) and which open bodies."""

    def __init__(self):
        self.stack = []
        self.pending_scope = False  # a class head that continues on the next line

    def in_body(self):
        return any(not scope for scope in self.stack)

    def feed(self, code):
        opens_scope = self.pending_scope or SCOPE.search(code) is not None
        self.pending_scope = opens_scope and '{' not in code and ';' not in code
        for ch in code:
            if ch == '{':
                self.stack.append(opens_scope)
            elif ch == '}' and self.stack:
                self.stack.pop()


def run_end(lines, first):
    """The last line of the run of declarations that starts at `first`, or None."""
    if first >= len(lines) or ENDS_RUN.match(lines[first]):
        return None
    depth = 0
    last = None
    n = first
    while n < len(lines):
        line = lines[n]
        if depth == 0 and ENDS_RUN.match(line):
            break
        code = code_part(line)
        depth += code.count('{') - code.count('}')
        if depth <= 0:
            depth = 0
            last = n
        n += 1
    return last


def declaration_ends(lines, first, last):
    """The lines on which the declarations of a run end."""
    ends = []
    depth = 0
    for n in range(first, last + 1):
        code = code_part(lines[n]).rstrip()
        depth += code.count('{') - code.count('}')
        if depth <= 0 and (code.endswith(';') or code.endswith('}') or
                           code.lstrip().startswith('#define')):
            depth = 0
            ends.append(n)
    return ends


def filter_lines(path, lines):
    out = list(lines)
    braces = Braces()
    file_comment = True  # until the first line that is not the file's opening comment
    i = 0
    while i < len(lines):
        line = lines[i]
        if is_plain_comment(line):
            start = i
            while i < len(lines) and is_plain_comment(lines[i]):
                i += 1
            if file_comment:
                out[start] = '/** @file ' + path + ' @verbatim ' + comment_text(lines[start])[1:]
                for n in range(start + 1, i):
                    out[n] = comment_text(lines[n])[1:]
                out[i - 1] += ' @endverbatim */'
                file_comment = False
                continue
            last = None if braces.in_body() else run_end(lines, i)
            if last is not None:
                for n in range(start, i):
                    indent = lines[n][:len(lines[n]) - len(lines[n].lstrip())]
                    out[n] = indent + '///' + escape(comment_text(lines[n]))
                shared = ' '.join(comment_text(lines[n]).strip() for n in range(start, i))
                for n in declaration_ends(lines, i, last)[1:]:
                    if code_part(lines[n]) == lines[n]:  # no comment of its own
                        out[n] = lines[n] + '  ///< ' + escape(shared)
            continue
        if line.strip():
            file_comment = False
        code = code_part(line)
        trailing = line[len(code) + 2:] if len(code) < len(line) else None
        if trailing is not None and not braces.in_body() and code.strip() and \
                not code.strip().startswith('}') and 'NOLINT' not in trailing and \
                not trailing.startswith(('/', '!')):
            marker = out[i].rfind('//')
            out[i] = out[i][:marker] + '///<' + escape(trailing)
        braces.feed(code)
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = f.read().split('\n')
    sys.stdout.write('\n'.join(filter_lines(sys.argv[1], lines)))


if __name__ == '__main__':
    main()
