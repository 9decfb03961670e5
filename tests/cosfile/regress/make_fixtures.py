#!/usr/bin/env python3
"""Writes the read-fault fixtures of this folder: small PDF files, one per
fault the reader once had, each named for its fault. Run it from anywhere;
the files are written beside it. Offsets are computed, so the files are
exact where they are meant to be and broken only where they are meant to be.
"""
import binascii
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Pdf:
    """A PDF file put together object by object."""

    def __init__(self, header=b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"):
        self.data = bytearray(header)
        self.offsets = {}

    def obj(self, number, body, generation=0):
        self.offsets[number] = len(self.data)
        self.data += b"%d %d obj\n" % (number, generation) + body + b"\nendobj\n"
        return self.offsets[number]

    def stream(self, number, entries, data):
        return self.obj(number, b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data +
                        b"\nendstream")

    def raw(self, text):
        self.data += text

    def table(self, trailer, size=None):
        """A classic table of objects 0 .. size - 1 and its trailer."""
        size = size or max(self.offsets) + 1
        at = len(self.data)
        self.data += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            if n in self.offsets:
                self.data += b"%010d 00000 n \n" % self.offsets[n]
            else:
                self.data += b"0000000000 65535 f \n"
        self.data += b"trailer\n" + trailer + b"\n"
        self.tail(at)
        return at

    def tail(self, xref):
        self.data += b"startxref\n%d\n%%%%EOF\n" % xref

    def write(self, name):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bytes(self.data))


def rows(entries, widths=(1, 2, 1)):
    out = b""
    for entry in entries:
        for value, width in zip(entry, widths):
            out += value.to_bytes(width, "big")
    return out


def spaced_hex(data):
    text = binascii.hexlify(data)
    return b"\n".join(text[i:i + 9] for i in range(0, len(text), 9)) + b">"


def one_page(pdf, content=b"0 0 m 200 100 l S", box=b"[0 0 200 100]"):
    """Catalog 1, pages 2, page 3 and its content stream 4."""
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox " + box + b" /Contents 4 0 R >>")
    pdf.stream(4, b"", content)


def xref_stream_asciihex():
    # The rows of the only cross-reference stream are ASCIIHex with line
    # ends among the digits. Objects left after it (an editor's leftovers)
    # must not stand in for the ones the rows name: the page keeps its
    # content stream and its size.
    pdf = Pdf()
    one_page(pdf)
    at = len(pdf.data)
    entries = [(0, 0, 255)] + [(1, pdf.offsets[n], 0) for n in range(1, 5)] + [(1, at, 0)]
    pdf.stream(5, b"/Type /XRef /W [1 2 1] /Size 6 /Root 1 0 R /Filter /ASCIIHexDecode", spaced_hex(rows(entries)))
    pdf.tail(at)
    pdf.raw(b"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>\nendobj\n"
            b"4 0 obj\n<< >>\nendobj\n")
    pdf.write("xref-stream-asciihex.pdf")


def xref_stream_filter_chain():
    # Rows under ASCII85 over Flate with the Up predictor, and an object
    # stream under ASCIIHex over Flate, with leftovers after the section.
    pdf = Pdf()
    members = [(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
               (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] /Contents 4 0 R >>")]
    header = b""
    body = b""
    for number, text in members:
        header += b"%d %d " % (number, len(body))
        body += text + b"\n"
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.stream(4, b"", b"0 0 m 300 150 l S")
    pdf.stream(5, b"/Type /ObjStm /N 2 /First %d /Filter [/ASCIIHexDecode /FlateDecode]" % len(header),
               spaced_hex(zlib.compress(header + body)))
    at = len(pdf.data)
    entries = [(0, 0, 255), (1, pdf.offsets[1], 0), (2, 5, 0), (2, 5, 1), (1, pdf.offsets[4], 0),
               (1, pdf.offsets[5], 0), (1, at, 0)]
    packed = rows(entries)
    predicted = b""
    previous = bytes(4)
    for i in range(0, len(packed), 4):
        row = packed[i:i + 4]
        predicted += b"\x02" + bytes((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    pdf.stream(6, b"/Type /XRef /W [1 2 1] /Size 7 /Root 1 0 R /Filter [/ASCII85Decode /FlateDecode] "
               b"/DecodeParms [null << /Predictor 12 /Columns 4 >>]", base85(zlib.compress(predicted)))
    pdf.tail(at)
    pdf.raw(b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n")
    pdf.write("xref-stream-filter-chain.pdf")


def base85(data):
    out = b""
    for i in range(0, len(data), 4):
        chunk = data[i:i + 4]
        n = len(chunk)
        value = int.from_bytes(chunk + bytes(4 - n), "big")
        if value == 0 and n == 4:
            out += b"z"
            continue
        digits = []
        for _ in range(5):
            digits.append(value % 85)
            value //= 85
        out += bytes(33 + d for d in reversed(digits))[:n + 1]
    return out + b"~>"


def trailer_stray_tokens():
    # The only trailer has stray delimiters among its entries; its table
    # and objects are sound.
    pdf = Pdf(b"%PDF-1.4\n")
    one_page(pdf)
    pdf.obj(5, b"<< /Producer (stray tokens) >>")
    pdf.table(b"<< /Size 6 } /Info 5 0 R ) /Root 1 0 R { >>")
    pdf.write("trailer-stray-tokens.pdf")


def trailer_unreadable():
    # The only trailer cannot be read at all (a string that never ends
    # where its /Root should be): the catalog is found by its /Type.
    pdf = Pdf(b"%PDF-1.4\n")
    one_page(pdf)
    pdf.table(b"<< /Size 5 /Root ( >>")
    pdf.write("trailer-unreadable.pdf")


def page_direct_content_stream():
    # The first page gives its content stream directly in its dictionary,
    # with more keys after it.
    pdf = Pdf(b"%PDF-1.4\n")
    content = b"0 0 m 200 100 l S"
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents << /Length %d >>\nstream\n"
            % len(content) + content + b"\nendstream\n/Rotate 90 >>")
    pdf.obj(4, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 5 0 R >>")
    pdf.stream(5, b"", b"0 0 m 300 100 l S")
    pdf.table(b"<< /Size 6 /Root 1 0 R >>")
    pdf.write("page-direct-content-stream.pdf")


def encrypt_null_reference():
    # /Encrypt names an object the file does not have: not encrypted.
    pdf = Pdf(b"%PDF-1.4\n")
    one_page(pdf)
    pdf.table(b"<< /Size 5 /Root 1 0 R /Encrypt 9 0 R >>")
    pdf.write("encrypt-null-reference.pdf")


def page(pdf, number, parent, width):
    pdf.obj(number, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d 100] >>" % (parent, width))


def page_tree_bad_kids():
    # Kids that name no object, a number, a font, and a page given twice,
    # under a /Count that believes them all.
    pdf = Pdf(b"%PDF-1.4\n")
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R 6 0 R 7 0 R 5 0 R 3 0 R] /Count 7 >>")
    page(pdf, 3, 2, 103)
    page(pdf, 4, 2, 104)
    page(pdf, 5, 2, 105)
    pdf.obj(6, b"42")
    pdf.obj(7, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pdf.table(b"<< /Size 8 /Root 1 0 R >>")
    pdf.write("page-tree-bad-kids.pdf")


def page_tree_loop():
    # A node lists the root among its kids.
    pdf = Pdf(b"%PDF-1.4\n")
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>")
    page(pdf, 3, 2, 103)
    page(pdf, 4, 6, 104)
    page(pdf, 5, 6, 105)
    pdf.obj(6, b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R 5 0 R] /Count 2 >>")
    pdf.table(b"<< /Size 7 /Root 1 0 R >>")
    pdf.write("page-tree-loop.pdf")


def page_tree_count_huge():
    # A /Count no integer of 32 bits holds.
    pdf = Pdf(b"%PDF-1.4\n")
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 99999999999 >>")
    page(pdf, 3, 2, 103)
    page(pdf, 4, 2, 104)
    page(pdf, 5, 2, 105)
    pdf.table(b"<< /Size 6 /Root 1 0 R >>")
    pdf.write("page-tree-count-huge.pdf")


def page_tree_unreadable_kid():
    # The second page's object cannot be found anywhere in the file: its
    # header lost the "j" of "obj".
    pdf = Pdf(b"%PDF-1.4\n")
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
    page(pdf, 3, 2, 103)
    page(pdf, 4, 2, 104)
    page(pdf, 5, 2, 105)
    pdf.table(b"<< /Size 6 /Root 1 0 R >>")
    at = pdf.offsets[4]
    pdf.data[at:at + 7] = b"4 0 ob "
    pdf.write("page-tree-unreadable-kid.pdf")


def object_stray_tokens():
    # The page's dictionary has stray tokens among its entries, and its
    # content stream's dictionary a value that cannot be read: what can be
    # read of them is kept.
    pdf = Pdf(b"%PDF-1.4\n")
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R } 12 ) /MediaBox [0 0 200 100] /Contents 4 0 R >>")
    pdf.stream(4, b"/Junk ]", b"0 0 m 200 100 l S")
    pdf.table(b"<< /Size 5 /Root 1 0 R >>")
    pdf.write("object-stray-tokens.pdf")


def page_tree_broken_object_stream():
    # The second page lives in an object stream whose data does not
    # inflate; the other pages are plain objects.
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
    page(pdf, 3, 2, 103)
    page(pdf, 5, 2, 105)
    body = b"4 0 << /Type /Page /Parent 2 0 R /MediaBox [0 0 104 100] >>"
    broken = bytearray(zlib.compress(body))
    broken[6:12] = b"\xff" * 6
    pdf.stream(6, b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", bytes(broken))
    at = len(pdf.data)
    entries = [(0, 0, 255), (1, pdf.offsets[1], 0), (1, pdf.offsets[2], 0), (1, pdf.offsets[3], 0), (2, 6, 0),
               (1, pdf.offsets[5], 0), (1, pdf.offsets[6], 0), (1, at, 0)]
    pdf.stream(7, b"/Type /XRef /W [1 2 1] /Size 8 /Root 1 0 R", rows(entries))
    pdf.tail(at)
    pdf.write("page-tree-broken-object-stream.pdf")


FIXTURES = [
    xref_stream_asciihex,
    xref_stream_filter_chain,
    trailer_stray_tokens,
    trailer_unreadable,
    page_direct_content_stream,
    encrypt_null_reference,
    page_tree_bad_kids,
    page_tree_loop,
    page_tree_count_huge,
    page_tree_unreadable_kid,
    object_stray_tokens,
    page_tree_broken_object_stream,
]

if __name__ == "__main__":
    for make in FIXTURES:
        make()
