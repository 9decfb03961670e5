#!/usr/bin/env python3
"""Makes the seed folders of the fuzz targets (fuzz/seeds/<target>/).

Seeds are small (a few KB): hand-made structural variants of a tiny
document (each kind of cross-reference data, updates, repairs, declared
sizes far beyond the data) and, when qpdf and the shared corpus are at
hand, the smallest corpus files and qpdf's rewrites of them. The folders
are committed; run this again only to change them:

    python3 fuzz/seeds/make_seeds.py [corpus-folder]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_SEED = 8 * 1024


class Pdf:
    """A file of numbered objects with a correct classic table."""

    def __init__(self, header=b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):
        self.out = bytearray(header)
        self.offsets = {}

    def obj(self, number, body, generation=0):
        if isinstance(body, str):
            body = body.encode("latin-1")
        self.offsets[number] = (len(self.out), generation)
        self.out += b"%d %d obj\n" % (number, generation) + body + b"\nendobj\n"

    def stream(self, number, entries, data, length=None):
        if isinstance(data, str):
            data = data.encode("latin-1")
        length = len(data) if length is None else length
        self.obj(number, ("<< %s /Length %s >>\nstream\n" % (entries, length)).encode() + data + b"\nendstream")

    def table(self, trailer, numbers=None, prev=None):
        numbers = sorted(self.offsets) if numbers is None else numbers
        at = len(self.out)
        self.out += b"xref\n0 1\n0000000000 65535 f \n"
        for n in numbers:
            offset, generation = self.offsets[n]
            self.out += b"%d 1\n%010d %05d n \n" % (n, offset, generation)
        extra = " /Prev %d" % prev if prev is not None else ""
        self.out += ("trailer\n<< %s%s >>\nstartxref\n%d\n%%%%EOF\n" % (trailer, extra, at)).encode()
        return at

    def xref_stream(self, number, trailer, entries, prev=None, w=(1, 4, 2)):
        """A cross-reference stream of (number, type, field2, field3) rows."""
        at = len(self.out)
        rows = sorted(entries)
        index = []
        data = bytearray()
        for n, kind, a, b in rows:
            index += [n, 1]
            data += kind.to_bytes(w[0], "big") + a.to_bytes(w[1], "big") + b.to_bytes(w[2], "big")
        extra = " /Prev %d" % prev if prev is not None else ""
        packed = zlib.compress(bytes(data))
        self.offsets[number] = (at, 0)
        self.out += (
            "%d 0 obj\n<< /Type /XRef %s /W [%d %d %d] /Index [%s] /Filter /FlateDecode /Length %d%s >>\nstream\n"
            % (number, trailer, w[0], w[1], w[2], " ".join(map(str, index)), len(packed), extra)
        ).encode() + packed + b"\nendstream\nendobj\n"
        self.out += b"startxref\n%d\n%%%%EOF\n" % at
        return at

    def bytes(self):
        return bytes(self.out)


def basic_objects(pdf, contents=b"BT /F1 12 Tf 72 720 Td (Hi) Tj ET", extra_page=""):
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >>%s >>" % extra_page)
    pdf.stream(4, "", contents)
    pdf.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")


def classic():
    pdf = Pdf()
    basic_objects(pdf)
    pdf.table("/Size 6 /Root 1 0 R")
    return pdf.bytes()


def flate_contents():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>")
    pdf.stream(4, "/Filter /FlateDecode", zlib.compress(b"q 1 0 0 1 0 0 cm 0 0 m 10 10 l S Q\n" * 4))
    pdf.stream(5, "/Filter [/ASCIIHexDecode /FlateDecode]", zlib.compress(b"0 0 1 rg 0 0 50 50 re f").hex() + ">")
    pdf.table("/Size 6 /Root 1 0 R /Info 6 0 R")
    return pdf.bytes()


def objstm_xref_stream():
    """Catalog and pages in an object stream, a cross-reference stream."""
    pdf = Pdf(b"%PDF-1.5\n")
    members = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"),
               (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
               (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>")]
    head = b""
    body = b""
    for n, text in members:
        head += b"%d %d " % (n, len(body))
        body += text + b"\n"
    pdf.stream(4, "", b"0 0 m 1 1 l S")
    pdf.stream(5, "/Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(head), zlib.compress(head + body))
    rows = [(0, 0, 0, 65535)]
    rows += [(n, 2, 5, i) for i, (n, _) in enumerate(members)]
    rows += [(4, 1, pdf.offsets[4][0], 0), (5, 1, pdf.offsets[5][0], 0)]
    rows.append((6, 1, len(pdf.out), 0))
    pdf.xref_stream(6, "/Size 7 /Root 1 0 R", rows)
    return pdf.bytes()


def hybrid():
    pdf = Pdf(b"%PDF-1.5\n")
    basic_objects(pdf)
    # A cross-reference stream naming the font, which the table leaves out.
    stm_at = len(pdf.out)
    pdf.xref_stream(6, "/Size 7", [(5, 1, pdf.offsets[5][0], 0)])
    pdf.out = pdf.out[: -len(b"startxref\n%d\n%%%%EOF\n" % stm_at)]
    pdf.table("/Size 7 /Root 1 0 R /XRefStm %d" % stm_at, numbers=[1, 2, 3, 4])
    return pdf.bytes()


def incremental(kind="table"):
    pdf = Pdf()
    basic_objects(pdf)
    first = pdf.table("/Size 6 /Root 1 0 R")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Rotate 90 >>")
    pdf.obj(6, "<< /Title (Updated) >>")
    if kind == "table":
        pdf.table("/Size 7 /Root 1 0 R /Info 6 0 R", numbers=[3, 6], prev=first)
    else:
        rows = [(3, 1, pdf.offsets[3][0], 0), (6, 1, pdf.offsets[6][0], 0), (7, 1, len(pdf.out), 0)]
        pdf.xref_stream(7, "/Size 8 /Root 1 0 R /Info 6 0 R", rows, prev=first)
    return pdf.bytes()


def broken_offsets():
    """Every table offset off by a few bytes, and startxref pointing short."""
    data = bytearray(classic())
    at = data.rfind(b"startxref\n")
    number = int(data[at + 10:].split(b"\n")[0])
    data[at + 10:] = b"%d\n%%%%EOF\n" % (number - 7)
    return bytes(data.replace(b" 00000 n", b" 00001 n"))


def no_table():
    data = classic()
    return data[: data.find(b"xref\n")] + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def no_header():
    return classic()[len(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):]


def truncated():
    data = classic()
    return data[: len(data) * 2 // 3]


def many_nulls(count=150):
    pdf = Pdf()
    basic_objects(pdf)
    for n in range(6, 6 + count):
        pdf.obj(n, "null")
    pdf.table("/Size %d /Root 1 0 R" % (6 + count))
    return pdf.bytes()


def many_nulls_unindexed(count=300):
    """Null objects that no table names: the repair scan finds them all."""
    out = b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    out += b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    for n in range(3, 3 + count):
        out += b"%d 0 obj null endobj\n" % n
    return out + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def huge_size():
    data = classic().replace(b"/Size 6", b"/Size 2000000000")
    return data


def huge_count():
    data = classic().replace(b"/Count 1 ", b"/Count 2147483647 ")
    return data


def huge_length():
    pdf = Pdf()
    basic_objects(pdf, contents=b"0 0 m 5 5 l S")
    pdf.out = bytearray(bytes(pdf.out).replace(b"/Length 13", b"/Length 999999999"))
    pdf.table("/Size 6 /Root 1 0 R")
    return pdf.bytes()


def huge_xref_stream_index():
    pdf = Pdf(b"%PDF-1.5\n")
    basic_objects(pdf)
    rows = [(n, 1, pdf.offsets[n][0], 0) for n in range(1, 6)] + [(6, 1, len(pdf.out), 0)]
    pdf.xref_stream(6, "/Size 2000000000 /Root 1 0 R", rows)
    data = pdf.bytes()
    return data.replace(b"/Index [1 1 2 1 3 1 4 1 5 1 6 1]", b"/Index [1 6 100 1999999000]")


def huge_xref_stream_widths():
    pdf = Pdf(b"%PDF-1.5\n")
    basic_objects(pdf)
    rows = [(n, 1, pdf.offsets[n][0], 0) for n in range(1, 6)] + [(6, 1, len(pdf.out), 0)]
    pdf.xref_stream(6, "/Size 7 /Root 1 0 R", rows)
    return pdf.bytes().replace(b"/W [1 4 2]", b"/W [1 4000000000 2]")


def huge_table_count():
    data = classic()
    return data.replace(b"xref\n0 1\n", b"xref\n0 2000000000\n", 1)


def huge_image():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R "
               "/Resources << /XObject << /Im1 5 0 R >> >> >>")
    pdf.stream(4, "", b"q 10 0 0 10 0 0 cm /Im1 Do Q")
    pdf.stream(5, "/Type /XObject /Subtype /Image /Width 2000000000 /Height 2000000000 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                  "/Columns 2000000000 >>", zlib.compress(b"\x02" + b"\x00" * 60))
    pdf.table("/Size 6 /Root 1 0 R")
    return pdf.bytes()


def huge_object_number():
    data = classic()
    return data.replace(b"5 0 obj", b"2147483000 0 obj").replace(b"/F1 5 0 R", b"/F1 2147483000 0 R")


def objstm_huge_n():
    return objstm_xref_stream().replace(b"/N 3 ", b"/N 1000000000 ").replace(b"/First ", b"/First 99999999 /X ")


def page_tree_loop():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 3 >>")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
    pdf.obj(4, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 3 0 R] /Count 1000000 >>")
    pdf.table("/Size 5 /Root 1 0 R")
    return pdf.bytes()


def wide_page_tree(pages=60):
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>")
    kids = " ".join("%d 0 R" % (10 + i) for i in range(pages))
    pdf.obj(2, "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 100 100] >>" % (kids, pages))
    for i in range(pages):
        pdf.obj(10 + i, "<< /Type /Page /Parent 2 0 R /Rotate %d >>" % (90 * (i % 4)))
    pdf.table("/Size %d /Root 1 0 R" % (10 + pages))
    return pdf.bytes()


def deep_nesting():
    pdf = Pdf()
    basic_objects(pdf)
    pdf.obj(6, "[" * 600 + "]" * 600)
    pdf.obj(7, "<< /A " * 300 + ">>" * 300)
    pdf.table("/Size 8 /Root 1 0 R")
    return pdf.bytes()


def length_loop():
    pdf = Pdf()
    basic_objects(pdf)
    pdf.out = bytearray(bytes(pdf.out).replace(b"/Length 33", b"/Length 4 0 R"))
    pdf.table("/Size 6 /Root 1 0 R")
    return pdf.bytes()


def annotations():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 9 0 R >> >>")
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>")
    pdf.obj(4, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /C [1 0 0] /T (Author) /Contents (Note) "
               "/M (D:20240101120000Z) /CreationDate (D:20230101) /F 4 /Popup 5 0 R /NM (a1) >>")
    pdf.obj(5, "<< /Type /Annot /Subtype /Popup /Rect [40 40 200 120] /Parent 4 0 R /Open true >>")
    pdf.obj(6, "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /IRT 7 0 R /RT /R /T (Reply) >>")
    pdf.obj(7, "<< /Type /Annot /Subtype /Link /Rect [0 0 100 20] /IRT 6 0 R /Border [0 0 1 [3 2]] "
               "/BS << /W 2 /S /D /D [3 1] >> /QuadPoints [0 0 100 0 100 20 0 20] "
               "/A << /S /GoTo /D (target) /Next 8 0 R >> /AP << /N 10 0 R >> >>")
    pdf.obj(8, "<< /S /URI /URI (https://example.invalid/) /Next [8 0 R << /S /GoTo /D [3 0 R /Fit] >>] >>")
    pdf.obj(9, "<< /Kids [11 0 R 9 0 R] >>")
    pdf.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 100 20]", b"0 0 100 20 re S")
    pdf.obj(11, "<< /Names [(target) [3 0 R /XYZ 0 792 0]] /Limits [(a) (z)] >>")
    pdf.table("/Size 12 /Root 1 0 R")
    return pdf.bytes()


def update_file(kind="table"):
    """An update file to merge into the merge target's small document."""
    pdf = Pdf(b"%PDFUpdate-1.6\n")
    pdf.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /MediaBox [0 0 50 50] >>")
    pdf.stream(5, "/Filter /ASCIIHexDecode", b"3020302072652066>")
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>")
    pdf.obj(6, "[1 2 3 (x) /N << /K 4 0 R >>]")
    if kind == "table":
        pdf.table("/Size 7 /Root 1 0 R", numbers=[1, 3, 5, 6], prev=232)
    else:
        rows = [(n, 1, pdf.offsets[n][0], 0) for n in (1, 3, 5, 6)] + [(7, 1, len(pdf.out), 0)]
        pdf.xref_stream(7, "/Size 8 /Root 1 0 R", rows, prev=232)
    return pdf.bytes()


def update_free():
    pdf = Pdf(b"%PDFUpdate-1.6\n")
    pdf.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
    at = len(pdf.out)
    pdf.out += b"xref\n0 1\n0000000000 65535 f \n2 1\n%010d 00000 n \n4 1\n0000000000 00001 f \n" % pdf.offsets[2][0]
    pdf.out += b"trailer\n<< /Size 5 /Root 1 0 R /Prev 232 >>\nstartxref\n%d\n%%%%EOF\n" % at
    return pdf.bytes()


HAND_MADE = {
    "classic.pdf": classic,
    "flate-contents.pdf": flate_contents,
    "objstm-xref-stream.pdf": objstm_xref_stream,
    "hybrid.pdf": hybrid,
    "incremental-table.pdf": lambda: incremental("table"),
    "incremental-stream.pdf": lambda: incremental("stream"),
    "broken-offsets.pdf": broken_offsets,
    "broken-offsets-odd.pdf": lambda: broken_offsets() + b"\n",
    "no-table.pdf": no_table,
    "no-table-odd.pdf": lambda: no_table() + b"\n",
    "no-header.pdf": no_header,
    "truncated.pdf": truncated,
    "many-nulls.pdf": many_nulls,
    "many-nulls-unindexed.pdf": many_nulls_unindexed,
    "many-nulls-unindexed-odd.pdf": lambda: many_nulls_unindexed() + b" ",
    "huge-size.pdf": huge_size,
    "huge-count.pdf": huge_count,
    "huge-length.pdf": huge_length,
    "huge-length-odd.pdf": lambda: huge_length() + b" ",
    "huge-xref-stream-index.pdf": huge_xref_stream_index,
    "huge-xref-stream-widths.pdf": huge_xref_stream_widths,
    "huge-table-count.pdf": huge_table_count,
    "huge-image.pdf": huge_image,
    "huge-object-number.pdf": huge_object_number,
    "objstm-huge-n.pdf": objstm_huge_n,
    "page-tree-loop.pdf": page_tree_loop,
    "wide-page-tree.pdf": wide_page_tree,
    "deep-nesting.pdf": deep_nesting,
    "length-loop.pdf": length_loop,
    "annotations.pdf": annotations,
}

UPDATES = {
    "update-table.pdf": lambda: update_file("table"),
    "update-stream.pdf": lambda: update_file("stream"),
    "update-free.pdf": update_free,
}

LEXER = {
    "tokens.txt": b"1 0 obj << /Name#20x (str\\(ing\\)\\101) <48656c6c6f> [1 -2 +3.5 .5 -.0] true false null >> "
                  b"endobj % comment\n2 0 R { } ",
    "stream.txt": b"7 0 obj\n<< /Length 5 >>\nstream\nabcde\nendstream\nendobj\n8 0 obj 42 endobj\n",
    "inline-image.txt": b"/W 4 /H 4 /BPC 8 /CS /G /F [/AHx] /DP null ID 00112233>",
    "nesting.txt": b"[[[[<< /A [<< /B (((nested))) >>] >>]]]]",
    "numbers.txt": b"99999999999999999999 -2147483649 1e10 --5 3.4.5 0.000000000001 ",
    "strings.txt": b"(\\0\\07\\777\\\n\\r) <4 1 4> <zz> (unterminated",
}


def encrypted_seeds():
    """Inputs of the encrypted-document target: scheme, flags, /P, a key,
    the string length over 4, then string, content and metadata bytes."""
    seeds = {}
    key = bytes(range(32))
    rest = b"A string" + b"q 1 0 0 1 0 0 cm Q " * 3 + b"<x:xmpmeta/>"
    for scheme in range(5):
        for flags in (0, 1, 2, 4, 8, 5):
            data = bytes([scheme, flags]) + struct.pack("<i", -44) + key + bytes([2]) + rest
            seeds["scheme%d-flags%d.bin" % (scheme, flags)] = data
    seeds["short-blocks.bin"] = bytes([2, 0]) + struct.pack("<i", -4) + key + bytes([1]) + b"\x01\x02\x03\x04\x05"
    seeds["aes256-odd.bin"] = bytes([4, 4]) + struct.pack("<i", -1) + key + bytes([0]) + bytes(range(33))
    return seeds


def corpus_seeds(corpus):
    """The smallest corpus files, and qpdf's rewrites of the smallest ones."""
    seeds = {}
    if not corpus or not os.path.isdir(corpus):
        return seeds
    files = []
    for folder, _, names in os.walk(os.path.join(corpus, "pdf")):
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".pdf") and os.path.getsize(path) <= MAX_SEED:
                files.append(path)
    files.sort()
    for path in files:
        seeds["corpus-" + os.path.basename(path)] = open(path, "rb").read()
    if not shutil.which("qpdf"):
        return seeds
    # A few of the smallest files from producers (not the image wrappers).
    small = sorted((p for p in files if "/images/" not in p and os.path.getsize(p) <= 4096), key=os.path.getsize)
    small = small[:3] + [p for p in files if "/images/" in p and os.path.getsize(p) <= 3000][:2]
    variants = {"objstm": ["--object-streams=generate"], "qdf": ["--qdf"], "linear": ["--linearize"],
                "rc4": ["--allow-weak-crypto", "--encrypt", "", "o", "128", "--use-aes=n", "--"],
                "aes": ["--encrypt", "", "o", "256", "--"]}
    with tempfile.TemporaryDirectory() as tmp:
        for path in small:
            stem = os.path.splitext(os.path.basename(path))[0]
            for name, args in variants.items():
                out = os.path.join(tmp, "out.pdf")
                fixed = [] if "--encrypt" in args else ["--deterministic-id"]
                result = subprocess.run(["qpdf"] + fixed + args + [path, out], capture_output=True)
                if result.returncode in (0, 3) and os.path.exists(out) and os.path.getsize(out) <= MAX_SEED:
                    seeds["qpdf-%s-%s.pdf" % (name, stem)] = open(out, "rb").read()
    return seeds


def write(folder, seeds):
    """Replaces the generated seeds of folder; the reproducers of faults
    fuzzing found (repro-*) stay."""
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        if not name.startswith("repro-"):
            os.remove(os.path.join(path, name))
    for name, data in sorted(seeds.items()):
        data = data() if callable(data) else data
        assert len(data) <= MAX_SEED * 6, name
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("SORVIK_CORPUS", "/work/shared/corpus")
    pdfs = dict(HAND_MADE)
    pdfs.update(corpus_seeds(corpus))
    # Every PDF-level target reads whole files; the merge target reads update files.
    for target in ("openpdf", "pdopen", "pdsave", "writepdf", "updatepdf", "annotread"):
        write(target, pdfs)
    merge = dict(UPDATES)
    merge.update({k: v for k, v in HAND_MADE.items() if k.startswith(("classic", "incremental", "broken", "huge"))})
    write("updatemerge", merge)
    lexer = dict(LEXER)
    lexer.update({k: v for k, v in HAND_MADE.items() if k.startswith(("classic", "objstm", "deep", "huge-object"))})
    write("lexer", lexer)
    write("encryptedpdf", encrypted_seeds())


if __name__ == "__main__":
    main()
