#!/usr/bin/env python3
"""Turns the manuals' plain-text sources into the PDF files the program embeds.

Run from anywhere:  python3 docs/manuals/make-manuals.py
The output is a plain PDF 1.4 with the standard Helvetica faces, so nothing
beyond Python is needed. Source format: a line starting with "# " is a title,
"## " a heading, "- " a list item (one per line), an empty line ends a
paragraph; everything else is body text.
"""
import os
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_W, PAGE_H, MARGIN = 595, 842, 56


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def layout(lines):
    """Returns a list of pages, each a list of (font, size, x, y, text)."""
    pages, page, y = [], [], PAGE_H - MARGIN

    def need(h):
        nonlocal page, y
        if y - h < MARGIN:
            pages.append(page)
            page, y = [], PAGE_H - MARGIN

    para = []

    def flush():
        nonlocal y
        if not para:
            return
        for row in textwrap.wrap(" ".join(para), 92):
            need(14)
            page.append(("F1", 10.5, MARGIN, y, row))
            y -= 14
        y -= 6
        para.clear()

    for raw in lines:
        line = raw.rstrip("\n")
        if line.startswith("# "):
            flush()
            need(40)
            page.append(("F2", 22, MARGIN, y - 10, line[2:]))
            y -= 44
        elif line.startswith("## "):
            flush()
            need(30)
            y -= 6
            page.append(("F2", 13.5, MARGIN, y, line[3:]))
            y -= 22
        elif line.startswith("- "):
            flush()
            rows = textwrap.wrap(line[2:].strip(), 86)
            for i, row in enumerate(rows):
                need(14)
                if i == 0:
                    page.append(("F1", 10.5, MARGIN + 4, y, "\u2022"))
                page.append(("F1", 10.5, MARGIN + 16, y, row))
                y -= 14
            y -= 2
        elif not line.strip():
            flush()
        else:
            para.append(line.strip())
    flush()
    if page:
        pages.append(page)
    return pages


def write_pdf(pages, path):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font1 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    font2 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    pages_id = len(objects) + 1 + 2 * len(pages)
    kids = []
    for number, items in enumerate(pages, 1):
        ops = []
        for font, size, x, y, text in items:
            ops.append(f"BT /{font} {size} Tf {x} {y:.1f} Td ({escape(text)}) Tj ET")
        ops.append(f"BT /F1 9 Tf {PAGE_W / 2 - 6:.0f} 30 Td ({number}) Tj ET")
        stream = "\n".join(ops).encode("cp1252", "replace")
        content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        kids.append(add(
            (f"<< /Type /Page /Parent {pages_id} 0 R /MediaBox [0 0 {PAGE_W} {PAGE_H}] "
             f"/Resources << /Font << /F1 {font1} 0 R /F2 {font2} 0 R >> >> "
             f"/Contents {content} 0 R >>").encode()))
    assert add(("<< /Type /Pages /Kids [%s] /Count %d >>" % (
        " ".join(f"{k} 0 R" for k in kids), len(kids))).encode()) == pages_id
    catalog = add(f"<< /Type /Catalog /Pages {pages_id} 0 R >>".encode())

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    with open(path + ".part", "wb") as f:
        f.write(out)
    os.replace(path + ".part", path)


for name in ("Korvalint-Manual", "Kalmstak-Manual"):
    with open(os.path.join(HERE, name + ".txt"), encoding="utf-8") as f:
        write_pdf(layout(f.readlines()), os.path.join(HERE, name + ".pdf"))
