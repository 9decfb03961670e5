#!/usr/bin/env python3
"""Writes the save-side fault fixtures of this folder: small one-page PDFs,
each showing one fault a full save once failed on. Run it from anywhere;
the files land next to this script.

    info-moddate-boolean.pdf          /ModDate true in Info
    info-moddate-number.pdf           /ModDate a number, other odd Info values
    info-unreadable.pdf               an Info dictionary whose bytes do not parse
    stream-length-zero.pdf            a content stream stored with /Length 0
    stream-length-short.pdf           a content stream longer than its /Length
    unreadable-dict-entry.pdf         a dictionary entry without a name key
    unreadable-object-header.pdf      a body that two values make, no endobj after the first
    unreadable-stray-word.pdf         a word that cannot start a value
    unreadable-length-not-number.pdf  a stream whose /Length names a string
    unreadable-stream-keyword.pdf     "stream" followed by a byte that is no line end
    unreadable-usage-rights.pdf       usage-rights parameters (every save looks at them) that do not parse
    objstm-broken-member.pdf          an object stream with one member that does not parse
    objstm-truncated-data.pdf         an object stream whose Flate data is cut short
    objstm-corrupt-data.pdf           an object stream whose Flate data stops decoding

Every damaged object is reached from the catalog but drawn by no page, so
that a reader that keeps the page renders it the same.
"""
import hashlib
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A page that draws something: a grey box and a black frame.
CONTENT = b"0.5 g 72 72 200 120 re f 0 G 4 w 60 60 224 144 re S\n"


def classic(objects, trailer_extra=b"", lengths=None):
    """A file with a classic table: objects is a list of (number, bytes of
    the body between "obj" and "endobj") or (number, raw bytes of the whole
    definition) when the body is a tuple ('raw', bytes)."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        if isinstance(body, tuple):
            out += body[1]
        else:
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        if n in offsets:
            out += b"%010d 00000 n \n" % offsets[n]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R " % size + trailer_extra + b">>\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def stream(dict_body, data, length=None):
    n = len(data) if length is None else length
    return b"<< " + dict_body + b" /Length %d >>\nstream\n" % n + data + b"\nendstream"


def page_objects(catalog_extra=b""):
    return [
        (1, b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b">>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 288] /Contents 4 0 R /Resources << >> >>"),
        (4, stream(b"", CONTENT)),
    ]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def info_files():
    objs = page_objects()
    objs.append((5, b"<< /Title (ModDate true) /ModDate true /CreationDate (D:20200102030405Z) >>"))
    write("info-moddate-boolean.pdf", classic(objs, b"/Info 5 0 R "))
    objs = page_objects()
    objs.append((5, b"<< /Title (ModDate a number) /Author 12 /Keywords /Somebody /ModDate 20200102 /CreationDate 3.5 "
                       b"/Subject [(a) 1] >>"))
    write("info-moddate-number.pdf", classic(objs, b"/Info 5 0 R "))
    objs = page_objects()
    objs.append((5, b"<< /Title (Unreadable) /ModDate (D:20200102030405Z) (x) >>"))
    write("info-unreadable.pdf", classic(objs, b"/Info 5 0 R "))


def length_files():
    objs = page_objects()
    objs[3] = (4, stream(b"", CONTENT, 0))
    write("stream-length-zero.pdf", classic(objs))
    objs = page_objects()
    objs[3] = (4, stream(b"", CONTENT, 10))
    write("stream-length-short.pdf", classic(objs))


def unreadable_files():
    # Each damaged object is object 5, named by the catalog.
    cases = [
        ("unreadable-dict-entry.pdf", b"/Outlines 5 0 R ", (5, b"<< /Type /Outlines 12 /Count 0 >>")),
        ("unreadable-object-header.pdf", b"/OpenAction 5 0 R ", (5, b"1 2")),
        ("unreadable-stray-word.pdf", b"/OpenAction 5 0 R ", (5, b"<< /S /JavaScript /JS ] >>")),
        ("unreadable-length-not-number.pdf", b"/Metadata 5 0 R ",
         (5, b"<< /Type /Metadata /Subtype /XML /Length 6 0 R >>\nstream\n<x:xmpmeta/>\nendstream")),
        ("unreadable-stream-keyword.pdf", b"/Metadata 5 0 R ",
         (5, ("raw", b"5 0 obj\n<< /Type /Metadata /Subtype /XML /Length 12 >>\nstream<x:xmpmeta/>\nendstream\n"
                     b"endobj\n"))),
    ]
    # The damaged object is the usage-rights signature's parameters.
    objs = page_objects(b"/Perms << /UR3 6 0 R >> ")
    objs.append((5, b"<< /Type /TransformParams /V /2.2 12 >>"))
    objs.append((6, b"<< /Type /Sig /Reference [7 0 R] >>"))
    objs.append((7, b"<< /TransformMethod /UR3 /TransformParams 5 0 R >>"))
    write("unreadable-usage-rights.pdf", classic(objs))
    for name, extra, damaged in cases:
        objs = page_objects(extra)
        objs.append(damaged)
        if name == "unreadable-length-not-number.pdf":
            objs.append((6, b"(twelve)"))
        write(name, classic(objs))


def xref_stream_file(name, plain, members, objstm_data_filter):
    """A file with a cross-reference stream: plain objects (number, body)
    at offsets, members (number, value) in object stream 10; the stream's
    data goes through objstm_data_filter(header + values) -> (bytes, extra
    dictionary entries)."""
    header = b""
    values = b""
    for number, value in members:
        header += b"%d %d " % (number, len(values))
        values += value + b"\n"
    first = len(header)
    data, extra = objstm_data_filter(header + values)
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number, body in plain:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    offsets[10] = len(out)
    out += (b"10 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d " % (len(members), first, len(data)) + extra +
            b">>\nstream\n" + data + b"\nendstream\nendobj\n")
    xref_number = 11
    size = xref_number + 1
    rows = []
    index = {number: k for k, (number, _) in enumerate(members)}
    for n in range(size):
        if n in offsets:
            rows.append((1, offsets[n], 0))
        elif n in index:
            rows.append((2, 10, index[n]))
        elif n == xref_number:
            rows.append((1, len(out), 0))
        else:
            rows.append((0, 0, 255 if n == 0 else 0))
    table = b"".join(bytes([t]) + f.to_bytes(3, "big") + bytes([g]) for t, f, g in rows)
    xref = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 3 1] /Root 1 0 R /Length %d >>\nstream\n" %
            (xref_number, size, len(table)) + table + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    write(name, bytes(out))


def objstm_files():
    content = (4, stream(b"", CONTENT))
    # The broken member stands between the catalog's and the pages': the
    # members after it are still read.
    xref_stream_file(
        "objstm-broken-member.pdf", [content],
        [(1, b"<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>"),
         (5, b"<< /S /JavaScript /JS ] >>"),
         (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 288] /Contents 4 0 R /Resources << >> >>")],
        lambda data: (data, b""))

    # The data inflates to the page's members, then stops: the outline
    # members at the end are lost.
    def truncated(data):
        packed = zlib.compress(data, 9)
        return packed[: len(packed) - 40], b"/Filter /FlateDecode "

    # Bytes that do not compress, so that the cut falls inside the outline.
    noise = hashlib.sha256(b"outline").hexdigest().encode() * 4
    outline = b"<< /Title <" + noise + b"> /Parent 6 0 R >>"
    members = [(1, b"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>"),
               (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
               (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 288] /Contents 4 0 R /Resources << >> >>"),
               (6, b"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"),
               (7, b"<< /Title <" + noise + b"> /Parent 6 0 R >>")]

    # Bytes near the end of the data turn to noise: decoding stops before
    # the outline members.
    def corrupt(data):
        packed = bytearray(zlib.compress(data, 9))
        at = len(packed) - 60
        packed[at:at + 8] = b"\xff" * 8
        return bytes(packed), b"/Filter /FlateDecode "

    xref_stream_file("objstm-corrupt-data.pdf", [content], members, corrupt)
    xref_stream_file(
        "objstm-truncated-data.pdf", [content],
        [(1, b"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>"),
         (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 288] /Contents 4 0 R /Resources << >> >>"),
         (6, b"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"),
         (7, outline)],
        truncated)


if __name__ == "__main__":
    info_files()
    length_files()
    unreadable_files()
    objstm_files()
