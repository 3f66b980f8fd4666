#!/usr/bin/env python3
"""Writes the contents pane of the compiled manual (an HTML Help .hhc file):
one entry for the manual, one under it for each section heading, so the
contents follow the manual whenever it changes.

usage: make_help_contents.py Help.html Help.hhc"""
import html
import re
import sys


def main(source, target):
    with open(source, encoding='utf-8') as f:
        text = f.read()
    title = re.search(r'<title>(.*?)</title>', text, re.S)
    title = html.unescape(title.group(1).strip()) if title else 'Help'
    entries = []
    for anchor, heading in re.findall(r'<h2[^>]*\bid="([^"]+)"[^>]*>(.*?)</h2>', text, re.S):
        name = html.unescape(re.sub(r'<[^>]+>', '', heading)).strip()
        entries.append((name, 'Help.html#' + anchor))

    def item(name, local):
        return ('<LI><OBJECT type="text/sitemap">'
                '<param name="Name" value="%s"><param name="Local" value="%s"></OBJECT>\n'
                % (html.escape(name, quote=True), html.escape(local, quote=True)))

    out = ['<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML//EN">\n<HTML><HEAD></HEAD><BODY>\n<UL>\n',
           item(title, 'Help.html'), '<UL>\n']
    out += [item(name, local) for name, local in entries]
    out.append('</UL>\n</UL>\n</BODY></HTML>\n')
    # HTML Help reads the contents file in the manual's code page, not UTF-8.
    with open(target, 'w', encoding='cp1252', errors='xmlcharrefreplace', newline='\r\n') as f:
        f.write(''.join(out))


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
