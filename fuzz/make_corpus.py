#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is made here from the wire formats, so the corpora hold nothing
but our own bytes. Run it again after a format changes; it replaces the
seeds it owns and leaves other files alone.
"""
import gzip
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)


# procwrap: request header int16 id, int16 length; int32 and text fields.
def request(command, payload=b""):
    return struct.pack("<hh", command, len(payload)) + payload


def i32(value):
    return struct.pack("<i", value)


def text(value):
    raw = value if isinstance(value, bytes) else value.encode()
    return i32(len(raw)) + raw


def absent():
    return i32(0)


def writer_set(op, index=0, value=None, key=None, extra=None):
    fields = i32(op) + i32(index)
    for item in (value, key, extra):
        fields += absent() if item is None else text(item)
    return request(2, fields)


def reader_get(op, index=0, key=None, extra=None):
    fields = i32(op) + i32(index)
    for item in (key, extra):
        fields += absent() if item is None else text(item)
    return request(5, fields)


def exchange(printer="fuzz-printer", retry=0, limit=0, pdl=None):
    fields = i32(1) + i32(2) + bytes([retry]) + i32(limit)
    fields += text("t1") + text(printer) + text("t2")
    if pdl is not None:
        fields += text(pdl)
    return request(8 if pdl is not None else 4, fields)


def procwrap_seeds():
    number = struct.pack("<q", 42)
    real = struct.pack("<d", 2.5)
    build = (request(1, b".")
             + writer_set(1, value=number, key="a")
             + writer_set(2, value=real, key="d")
             + writer_set(3, value="hello", key="s", extra="text")
             + writer_set(4, value=b"\x00\x01\x02", key="b")
             + writer_set(9, key="list")
             + writer_set(5, value=number)
             + writer_set(6, value=real)
             + writer_set(7, value="x", extra="text")
             + writer_set(8, value=b"\xff")
             + writer_set(10)
             + writer_set(12, index=1, key="dict")
             + writer_set(1, value=number, key="inner")
             + writer_set(13)
             + request(3))
    read = (reader_get(1, key="a") + reader_get(2, key="d") + reader_get(3, key="s", extra="")
            + reader_get(4, key="b") + reader_get(11, key="list") + reader_get(9, key="list")
            + reader_get(5, 0) + reader_get(6, 1) + reader_get(7, 2, extra="text")
            + reader_get(8, 3) + reader_get(10) + reader_get(14, key="dict")
            + reader_get(12, 1, key="dict") + reader_get(1, key="inner") + reader_get(13))
    write("procwrap_requests", "session", build + exchange() + read + request(6))
    write("procwrap_requests", "session-pdl", build + exchange(pdl="PCL") + read + request(6))
    write("procwrap_requests", "unknown-printer", build + exchange("other", 1, 2) + request(6))
    write("procwrap_requests", "two-writers", request(1, b".") + request(1, b".")
          + request(6) + request(3) + request(6) + request(6))
    write("procwrap_requests", "bad-root", request(1, b"missing") + writer_set(1) + request(6))
    write("procwrap_requests", "short-fields",
          request(1, b".") + request(2, i32(3)) + request(5, i32(1) + i32(9) + b"\x05")
          + request(4, b"\x01") + request(7))


def xmldict_seeds():
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<dict>'
           '<long key="a">-42</long><double key="a">0x1.8p+1</double>'
           '<string key="key" type="text">hi</string>'
           '<string key="key" type="text" encoding="base64">AAE=</string>'
           '<binary key="a">AAECAwQ=</binary>'
           '<array key="list"><long>1</long><double>inf</double>'
           '<string type="text">x</string><binary>/w==</binary></array>'
           '<dict key="dict" index="0"><long key="a">7</long>'
           '<array key="list"><long>2</long></array></dict>'
           '<dict key="dict"><dict key="dict"><string key="a">deep</string></dict></dict>'
           '</dict>')
    write("xmldict_reader", "all-kinds", doc)
    write("xmldict_reader", "query", "text a key list dict\n" + doc)
    write("xmldict_reader", "other-writer",
          "\nkey a\n<?xml version='1.0' encoding='ISO-8859-1'?>\n<!-- c -->\n<dict>\n"
          " <string key='key'><![CDATA[a<b]]>&#233;</string>\n"
          " <double key='a'> 1e3 </double>\n <binary key='key'> AA EC </binary>\n</dict>")
    write("xmldict_reader", "empty", "<dict/>")


def parser_seeds():
    for name, line in [("one-word", "SendXmlData.1.128.abc.1024"),
                       ("two-words", "SendXmlData 1.5.init.631"),
                       ("two-blanks", "  SendXmlData  \t1.5.init.631  "),
                       ("no-fields", "SendXmlData\nSendXmlData.9.9.left-over.9"),
                       ("psw", "GetPrinterInfoPSW now"),
                       ("plain", "CheckUserManagement SendXmlData.1.2.3.4"),
                       ("levels", "ReportLevels")]:
        write("command_parser", name, line)


def ppd_seeds():
    write("ppd_driver_root", "plain",
          '*PPD-Adobe: "4.3"\n*ModelName: "x"\n*OVDriverRootPath: "/opt/driver"\n')
    write("ppd_driver_root", "spaces", '*OVDriverRootPath:   "/opt/my driver"\r\n')
    write("ppd_driver_root", "bare", "*OVDriverRootPath /opt/x\n")
    write("ppd_driver_root", "suffix", '*OVDriverRootPathX::""\n*OVDriverRootPath: "a"\n')


def command_file_seeds():
    write("command_file", "answers",
          "# request\nSendXmlData 1.5.init.631\nhello\nGetPrinterInfo\n"
          "SendXmlData.2.3.x.632\nabc\n")
    write("command_file", "crlf", "SendXmlData 1.4.a.9\r\nabcd\r\nReportLevels\r\n")
    write("command_file", "short-payload", "SendXmlData 1.100.a.9\nabc")
    write("command_file", "long-line", "SendXmlData 1.4.a.9" + "x" * 1100 + "\nabcd\n")
    write("command_file", "comment", "SendXmlData 1.3.a.9 # note\nabc\n  \\#SendXmlData\n")
    # gzip: the filter expands it itself, every member; a cut one is damaged.
    members = (gzip.compress(b"SendXmlData 1.5.init.631\nhello\n", mtime=0) +
               gzip.compress(b"GetPrinterInfo\n", mtime=0))
    write("command_file", "gzip-members", members)
    write("command_file", "gzip-cut", members[:-5])


def page(width, height, stripe, rows):
    return struct.pack("<iiQ", width, height, stripe) + rows


def jbigenc_seeds():
    write("jbigenc_stream", "two-pages",
          page(8, 2, 0, b"\xff\x00") + page(16, 3, 1, bytes(range(6))) + page(0, 0, 0, b""))
    write("jbigenc_stream", "square", page(64, 8, 2, bytes((i * 37) & 0xFF for i in range(64))))
    write("jbigenc_stream", "unencodable", page(7, 1, 0, b"\x00"))
    write("jbigenc_stream", "short-bitmap", page(8, 4, 0, b"\x01"))


if __name__ == "__main__":
    procwrap_seeds()
    xmldict_seeds()
    parser_seeds()
    ppd_seeds()
    command_file_seeds()
    jbigenc_seeds()
