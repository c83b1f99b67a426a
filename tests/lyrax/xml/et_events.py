#!/usr/bin/python3
"""Prints, one a line, the events a byte-at-a-time tokenizer reports for a well-formed XML file, as Python's
ElementTree reads the file: start:NAME, attr:NAME, value:VALUE, text:TEXT (an element's text before its first child
or its end, when not empty; text after an end tag is not reported), end:NAME. Text is written with Python's repr
escapes for line breaks and tabs (backslash-n, backslash-t) and backslashes doubled."""
import sys
import xml.etree.ElementTree as ET


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def walk(element, out):
    out.append("start:" + element.tag)
    for name, value in element.attrib.items():
        out.append("attr:" + name)
        if value:
            out.append("value:" + esc(value))
    if element.text:
        out.append("text:" + esc(element.text))
    for child in element:
        walk(child, out)
    out.append("end:" + element.tag)


events = []
walk(ET.parse(sys.argv[1]).getroot(), events)
sys.stdout.write("\n".join(events) + "\n")
