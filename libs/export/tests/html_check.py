#!/usr/bin/env python3
"""Parses HTML report pages with html5lib and prints what the tests check, as JSON.

For each file: the parse errors html5lib reports, whether any script element or
event-handler attribute exists, the SVG node groups, and the texts a reader sees
in table cells, SVG texts and title attributes.
"""
import json
import sys

import html5lib

HTML = "{http://www.w3.org/1999/xhtml}"
SVG = "{http://www.w3.org/2000/svg}"


def text_of(element):
    return "".join(element.itertext())


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"))
    doc = parser.parse(data)
    errors = []
    for pos, code, variables in parser.errors:
        errors.append("%s:%s %s %s" % (pos[0], pos[1], code, variables))
    scripts = 0
    handlers = []
    for element in doc.iter():
        tag = element.tag if isinstance(element.tag, str) else ""
        if tag.endswith("}script") or tag == "script":
            scripts += 1
        for name in element.attrib:
            if name.lower().startswith("on"):
                handlers.append(name)
    svgs = [e for e in doc.iter(SVG + "svg")]
    nodes = []
    for svg in svgs:
        for g in svg.iter(SVG + "g"):
            if g.get("class") == "node":
                texts = [text_of(t) for t in g.iter(SVG + "text")]
                nodes.append(texts)
    cells = [text_of(td).strip() for td in doc.iter(HTML + "td")]
    titles = [e.get("title") for e in doc.iter() if e.get("title") is not None]
    heading = [text_of(h) for h in doc.iter(HTML + "h1")]
    return {
        "errors": errors,
        "scripts": scripts,
        "handlers": handlers,
        "svgCount": len(svgs),
        "svgNodes": nodes,
        "cells": cells,
        "titles": titles,
        "h1": heading,
        "lang": doc.get("lang"),
    }


def main():
    print(json.dumps({path: check(path) for path in sys.argv[1:]}))


if __name__ == "__main__":
    main()
