#!/usr/bin/env python3
"""Writes extract/pdf/pdf_glyph_tables.inc: the glyph names a PDF font may use
for its characters and the four one-byte encodings a PDF font may name.

Usage: generate_pdf_glyph_tables.py [output]

Run it with Debian's python3 (the one python3-fonttools installs into). The
glyph names and their characters come from the Adobe Glyph List and the
Adobe Glyph List For New Fonts that fontTools ships (fontTools.agl, under
Adobe's BSD-style licence, which the output repeats). The encodings:
StandardEncoding is fontTools' list of its glyph names; WinAnsiEncoding is
code page 1252 with the codes it leaves unassigned shown as bullets, 0xA0 as
a space and 0xAD as a hyphen; MacRomanEncoding is Python's Mac OS Roman with
the currency sign at 0xDB, a space at 0xCA and the Apple logo's private code
point at 0xF0; MacExpertEncoding is the list of glyph names below. Each
encoding row holds one UTF-16 unit per code, 0 for an unmapped code.
"""

import sys

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding

# The expert character set's Macintosh codes, from 0x20 on; "" is unmapped.
MAC_EXPERT = [
    "space", "exclamsmall", "Hungarumlautsmall", "centoldstyle",
    "dollaroldstyle", "dollarsuperior", "ampersandsmall", "Acutesmall",
    "parenleftsuperior", "parenrightsuperior", "twodotenleader",
    "onedotenleader", "comma", "hyphen", "period", "fraction",
    "zerooldstyle", "oneoldstyle", "twooldstyle", "threeoldstyle",
    "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle",
    "eightoldstyle", "nineoldstyle", "colon", "semicolon", "",
    "threequartersemdash", "", "questionsmall",
    # 0x40
    "", "", "", "", "Ethsmall", "", "", "onequarter", "onehalf",
    "threequarters", "oneeighth", "threeeighths", "fiveeighths",
    "seveneighths", "onethird", "twothirds",
    # 0x50
    "", "", "", "", "", "", "ff", "fi", "fl", "ffi", "ffl",
    "parenleftinferior", "", "parenrightinferior", "Circumflexsmall",
    "hypheninferior",
    # 0x60
    "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall",
    "Gsmall", "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall",
    "Nsmall", "Osmall",
    # 0x70
    "Psmall", "Qsmall", "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall",
    "Wsmall", "Xsmall", "Ysmall", "Zsmall", "colonmonetary", "onefitted",
    "rupiah", "Tildesmall", "",
    # 0x80
    "", "asuperior", "centsuperior", "", "", "", "", "Aacutesmall",
    "Agravesmall", "Acircumflexsmall", "Adieresissmall", "Atildesmall",
    "Aringsmall", "Ccedillasmall", "Eacutesmall", "Egravesmall",
    # 0x90
    "Ecircumflexsmall", "Edieresissmall", "Iacutesmall", "Igravesmall",
    "Icircumflexsmall", "Idieresissmall", "Ntildesmall", "Oacutesmall",
    "Ogravesmall", "Ocircumflexsmall", "Odieresissmall", "Otildesmall",
    "Uacutesmall", "Ugravesmall", "Ucircumflexsmall", "Udieresissmall",
    # 0xA0
    "", "eightsuperior", "fourinferior", "threeinferior", "sixinferior",
    "eightinferior", "seveninferior", "Scaronsmall", "", "centinferior",
    "twoinferior", "", "Dieresissmall", "", "Caronsmall", "osuperior",
    # 0xB0
    "fiveinferior", "", "commainferior", "periodinferior", "Yacutesmall", "",
    "dollarinferior", "", "", "Thornsmall", "", "nineinferior",
    "zeroinferior", "Zcaronsmall", "AEsmall", "Oslashsmall",
    # 0xC0
    "questiondownsmall", "oneinferior", "Lslashsmall", "", "", "", "", "",
    "", "Cedillasmall", "", "", "", "", "", "OEsmall",
    # 0xD0
    "figuredash", "hyphensuperior", "", "", "", "", "exclamdownsmall", "",
    "Ydieresissmall", "", "onesuperior", "twosuperior", "threesuperior",
    "foursuperior", "fivesuperior", "sixsuperior",
    # 0xE0
    "sevensuperior", "ninesuperior", "zerosuperior", "", "esuperior",
    "rsuperior", "tsuperior", "", "", "isuperior", "ssuperior", "dsuperior",
    "", "", "", "",
    # 0xF0
    "", "lsuperior", "Ogoneksmall", "Brevesmall", "Macronsmall", "bsuperior",
    "nsuperior", "msuperior", "commasuperior", "periodsuperior",
    "Dotaccentsmall", "Ringsmall", "", "", "", "",
]

EXPECTED_COUNTS = {"StandardEncoding": 149, "MacRomanEncoding": 223, "MacExpertEncoding": 165, "WinAnsiEncoding": 224}


def glyph_list():
    full = {}
    for line in agl._aglText.splitlines():
        if line and not line.startswith("#"):
            name, values = line.split(";")
            full[name] = [int(v, 16) for v in values.split()]
    new_fonts = []
    for line in agl._aglfnText.splitlines():
        if line and not line.startswith("#"):
            value, name, _ = line.split(";")
            new_fonts.append((name, int(value, 16)))
    return full, new_fonts


def licence_note():
    lines = []
    for line in agl._aglfnText.splitlines():
        if not line.startswith("#"):
            break
        lines.append("//" + line[1:])
    return lines


def by_names(names, full):
    row = []
    for name in names:
        if name in ("", ".notdef"):
            row.append(0)
            continue
        values = full.get(name)
        if values is None or len(values) != 1 or values[0] > 0xFFFF:
            sys.exit(f"glyph {name} has no single UTF-16 unit in the glyph list")
        row.append(values[0])
    return row


def by_codec(codec, replacements):
    row = [0] * 256
    for code in range(0x20, 0x100):
        if code in replacements:
            row[code] = replacements[code]
            continue
        try:
            text = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue
        if code != 0x7F and len(text) == 1:
            row[code] = ord(text)
    return row


def encodings(full):
    standard = by_names(StandardEncoding, full)
    mac_expert = by_names([""] * 0x20 + MAC_EXPERT, full)
    bullet = 0x2022
    win_ansi = by_codec("cp1252", {0x7F: bullet, 0x81: bullet, 0x8D: bullet, 0x8F: bullet, 0x90: bullet,
                                   0x9D: bullet, 0xA0: 0x20, 0xAD: 0x2D})
    mac_roman = by_codec("mac_roman", {0xCA: 0x20, 0xDB: 0xA4, 0xF0: 0xF8FF})
    tables = {
        "StandardEncoding": standard,
        "WinAnsiEncoding": win_ansi,
        "MacRomanEncoding": mac_roman,
        "MacExpertEncoding": mac_expert,
    }
    for name, row in tables.items():
        if len(row) != 256:
            sys.exit(f"{name} has {len(row)} codes")
        mapped = sum(1 for unit in row if unit)
        if mapped != EXPECTED_COUNTS[name]:
            sys.exit(f"{name} maps {mapped} codes, expected {EXPECTED_COUNTS[name]}")
    return tables


def main():
    full, new_fonts = glyph_list()
    if len(new_fonts) != 586:
        sys.exit(f"the new-fonts list has {len(new_fonts)} names")
    out = ["// Generated by extract/pdf/generate_pdf_glyph_tables.py from the glyph lists fontTools ships; do not edit.",
           "// The glyph names and their characters are taken from:"]
    out += licence_note()
    out.append("#define TARVO_GLYPH_NAMES \\")
    out += [f'  {{"{name}", 0x{value:04X}}}, \\' for name, value in new_fonts]
    out.append("")
    for name, row in encodings(full).items():
        out.append(f"#define TARVO_{name.upper()} \\")
        for start in range(0, 256, 16):
            units = ", ".join(f"0x{unit:04X}" for unit in row[start:start + 16])
            out.append(f"  {units}, \\")
        out.append("")
    text = "\n".join(out) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="ascii") as output:
            output.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
