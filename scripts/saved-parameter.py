#!/usr/bin/env python3
"""Prints one parameter's value from the plug-in state that the Standalone saved when it closed.

Usage: saved-parameter.py SETTINGS-FILE PARAMETER-ID

The state is the parameter XML in the framework's binary wrapper, written as "size.base64" in the
framework's own alphabet.
"""
import re
import sys

settings, parameter = sys.argv[1], sys.argv[2]
text = open(settings, encoding="utf-8").read()
match = re.search(r'name="filterState" val="(\d+)\.([^"]*)"', text)
if not match:
    sys.exit("no saved state in " + settings)
size, encoded = int(match.group(1)), match.group(2)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
data = bytearray(size)
for i, ch in enumerate(encoded):
    value = table.index(ch)
    for bit in range(6):
        position = i * 6 + bit
        if position < size * 8 and value & (1 << bit):
            data[position // 8] |= 1 << (position % 8)
xml = data[8:].decode("utf-8", "replace")
found = re.search(r'id="' + re.escape(parameter) + r'" value="([^"]*)"', xml)
if not found:
    sys.exit("no " + parameter + " in the saved state")
print(found.group(1))
