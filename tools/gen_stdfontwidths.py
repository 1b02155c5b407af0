#!/usr/bin/env python3
"""Writes src/pdf/pdfstdfontwidths.inc, the width tables of the standard Type1 fonts, from the
AFM files of the Debian package fonts-urw-base35 (metric-compatible with the standard faces).

Run once from the repository's top folder: python3 tools/gen_stdfontwidths.py
The ascent and descent of each table are the writer's own values, not the AFM's (whose are 0).
"""
import os
import sys

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
OUT = os.path.join(os.path.dirname(__file__), "..", "src", "pdf", "pdfstdfontwidths.inc")

# Glyph names of WinAnsiEncoding, codes 32..255; undefined codes show the bullet.
WINANSI = (
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright "
    "asterisk plus comma hyphen period slash zero one two three four five six seven eight nine "
    "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore grave a b c d e f g h i j k l "
    "m n o p q r s t u v w x y z braceleft bar braceright asciitilde bullet "
    "Euro bullet quotesinglbase florin quotedblbase ellipsis dagger daggerdbl circumflex "
    "perthousand Scaron guilsinglleft OE bullet Zcaron bullet bullet quoteleft quoteright "
    "quotedblleft quotedblright bullet endash emdash tilde trademark scaron guilsinglright oe "
    "bullet zcaron Ydieresis "
    "space exclamdown cent sterling currency yen brokenbar section dieresis copyright ordfeminine "
    "guillemotleft logicalnot hyphen registered macron degree plusminus twosuperior threesuperior "
    "acute mu paragraph periodcentered cedilla onesuperior ordmasculine guillemotright onequarter "
    "onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE "
    "Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde "
    "Ograve Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex "
    "Udieresis Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring ae "
    "ccedilla egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde "
    "ograve oacute ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex "
    "udieresis yacute thorn ydieresis"
).split()
assert len(WINANSI) == 224, len(WINANSI)

# Standard name, AFM file, ascent, descent (None: from the AFM's font box), encoding.
FONTS = [
    ("Helvetica", "NimbusSans-Regular", 905, -212, "winansi"),
    ("Helvetica-Bold", "NimbusSans-Bold", 905, -212, "winansi"),
    ("Helvetica-Oblique", "NimbusSans-Italic", 905, -212, "winansi"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic", 905, -212, "winansi"),
    ("Times-Roman", "NimbusRoman-Regular", 891, -216, "winansi"),
    ("Times-Bold", "NimbusRoman-Bold", 891, -216, "winansi"),
    ("Times-Italic", "NimbusRoman-Italic", 891, -216, "winansi"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic", 891, -216, "winansi"),
    ("Symbol", "StandardSymbolsPS", None, None, "builtin"),
    ("ZapfDingbats", "D050000L", None, None, "builtin"),
]
# The Courier faces have no table: every glyph is 600 wide. Checked here all the same.
COURIER = ["NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic"]


def read_afm(name):
    by_name, by_code, bbox = {}, {}, None
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            if line.startswith("FontBBox"):
                bbox = [int(float(v)) for v in line.split()[1:5]]
            if not line.startswith("C "):
                continue
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if len(words) >= 2:
                    fields[words[0]] = words[1]
            code, width, glyph = int(fields["C"]), int(float(fields["WX"])), fields.get("N")
            if glyph:
                by_name.setdefault(glyph, width)
            if code >= 0:
                by_code[code] = width
    return by_name, by_code, bbox


def main():
    for name in COURIER:
        by_name, _, _ = read_afm(name)
        if any(by_name[g] != 600 for g in WINANSI):
            sys.exit(name + ": a WinAnsi glyph is not 600 wide")
    rows = []
    for std, afm, ascent, descent, encoding in FONTS:
        by_name, by_code, bbox = read_afm(afm)
        if ascent is None:
            ascent, descent = bbox[3], bbox[1]
        if encoding == "winansi":
            missing = [g for g in WINANSI if g not in by_name]
            if missing:
                sys.exit(afm + ": no glyph " + " ".join(missing))
            widths = [by_name[g] for g in WINANSI]
        else:
            widths = [by_code.get(c, 0) for c in range(32, 256)]
        lines = []
        for i in range(0, 224, 16):
            lines.append("      " + ", ".join(str(w) for w in widths[i:i + 16]) + ",")
        rows.append('    {"%s", %d, %d, {{\n%s\n    }}},' % (std, ascent, descent, "\n".join(lines)))
    with open(OUT, "w") as f:
        f.write("// Generated by tools/gen_stdfontwidths.py from the AFM files of fonts-urw-base35; do not edit.\n")
        f.write("// Name, ascent, descent, widths of codes 32..255 (WinAnsi order; built-in order for Symbol\n")
        f.write("// and ZapfDingbats).\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
