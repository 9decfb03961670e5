/* A small valid PDF the client tests start from: a catalog, a page tree
   and one page rotated by 270 degrees, with a classic table. */
#ifndef SORVIK_TESTS_CLIENT_ONE_PAGE_PDF_H
#define SORVIK_TESTS_CLIENT_ONE_PAGE_PDF_H

static const char kOnePagePdf[] =
    "%PDF-1.3\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 270 >>\nendobj\n"
    "xref\n0 4\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000058 00000 n \n"
    "0000000115 00000 n \n"
    "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n173\n%%EOF\n";

#endif
