#!/usr/bin/python3
"""Prints the entries of a trace dictionary file as Python's ElementTree reads it, one a line: the index (the text of
the latest index element, as a decimal number cut to 16 bits), a tab, the text of the string element with
backslashes doubled and line breaks and tabs written as backslash-n and backslash-t."""
import sys
import xml.etree.ElementTree as ET

index = 0
for element in ET.parse(sys.argv[1]).getroot().iter():
    if element.tag == "index" and element.text:
        index = int(element.text.strip()) & 0xFFFF
    elif element.tag == "string" and element.text:
        text = element.text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
        print("%d\t%s" % (index, text))
