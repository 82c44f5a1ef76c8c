#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs into fuzz/corpus/<name>/ and their dictionaries into
fuzz/<name>.dict.

    fuzz/make_corpus.py http://127.0.0.1:PORT/

PORT is a running demo site (build/<preset>/tools/qorv-demo-site --cities 3 --listings 25);
its pages become the page seeds. The other seeds come from data/ and
tests/fixtures/config/, or are made here (zip archives, documents, replies).

A fuzzer reads its input through libFuzzer's FuzzedDataProvider: texts from the front
(ConsumeRandomLengthString ends a text at a backslash followed by another character, and
reads a doubled backslash as one), numbers and flags from the back, the last byte first.
TInput below builds inputs the same way.
"""
import io
import os
import pathlib
import sys
import urllib.request
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FUZZ = ROOT / "fuzz"


class TInput:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the fuzzer consumes them

    def text(self, s):
        """A ConsumeRandomLengthString text, ended for the next one."""
        b = s.encode() if isinstance(s, str) else bytes(s)
        self.front += b.replace(b"\\", b"\\\\") + b"\\."
        return self

    def rest(self, s):
        self.front += s.encode() if isinstance(s, str) else bytes(s)
        return self

    def byte(self, v):
        self.back.append(v & 0xFF)
        return self

    def int_in(self, lo, hi, v):
        """ConsumeIntegralInRange(lo, hi) giving v: the high byte comes first."""
        rng, off, n = hi - lo, 0, 0
        while off < 64 and (rng >> off) > 0:
            off += 8
            n += 1
        x = v - lo
        for i in reversed(range(n)):
            self.back.append((x >> (8 * i)) & 0xFF)
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def utf16(s):
    return s.encode("utf-16-le")


def write(name, seeds):
    d = FUZZ / "corpus" / name
    d.mkdir(parents=True, exist_ok=True)
    for old in d.iterdir():
        old.unlink()
    for seed_name, data in seeds.items():
        (d / seed_name).write_bytes(data)


def write_dict(name, tokens):
    lines = []
    for t in tokens:
        b = t.encode() if isinstance(t, str) else t
        esc = "".join(chr(c) if 32 <= c < 127 and c not in (34, 92) else "\\x%02x" % c for c in b)
        lines.append('"%s"' % esc)
    (FUZZ / (name + ".dict")).write_text("\n".join(lines) + "\n")


def fetch(site, path):
    with urllib.request.urlopen(site + path) as r:
        return r.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    site = sys.argv[1].rstrip("/") + "/"

    page = {p: fetch(site, p) for p in [
        "index.html", "sy-city.html", "city/1/", "zu/1/fangyuan/l2-p1/", "zu/1/fangyuan/l2-p2/",
        "zu/1/rent/10000.html", "zu/1/gfangyuan/10001/", "zu/1/fangyuan/10002/", "zu/1/rent/10012.html",
        "zu/1/fangyuan/10005/", "changecity.aspx", "bj/ershouche/0/", "bj/ershouche/10000x.shtml",
        "bj/ershouche/10003x.shtml", "bj/ershouche/10006x.shtml", "http.aspx?action=contact&user=adm"]}

    # ---- text helpers: wide (last byte), slash, then markers, content type and the page
    text = {}
    for i, (a, b, anchor, ctype, p) in enumerate([
            ("<h3>", "</h3>", "", "text/html; charset=utf-8", "zu/1/rent/10000.html"),
            ("\">", "</a>", "所在小区", "text/html", "zu/1/gfangyuan/10001/"),
            ("href=\"", "\"", "127.0.0.1", "text/html;charset=gbk", "city/1/"),
            ("http://", "/", "", "application/xhtml+xml; charset=\"UTF-8\"", "index.html")]):
        text["page%d" % i] = (TInput().byte(0).byte(i & 1).text(a).text(b).text(anchor).text(ctype)
                              .rest(page[p]).bytes())
    text["wide"] = (TInput().byte(1).byte(1).text(utf16("<dd>")).text(utf16("</dd>")).text(utf16("楼层"))
                    .text("charset=utf-16le").rest(utf16(" \t<dl><dt>楼层</dt><dd>5/18</dd></dl>\r\n")).bytes())
    text["meta_gbk"] = (TInput().byte(0).byte(0).text("<title>").text("</title>").text("").text("")
                        .rest('<html><head><meta charset="gbk"><title>'.encode() + "示例".encode("gbk") +
                              b"</title></head></html>").bytes())
    text["xml_decl"] = (TInput().byte(0).byte(1).text("<a>").text("</a>").text("").text("")
                        .rest('<?xml version="1.0" encoding="GB2312"?><a>'.encode() + "北京".encode("gbk") + b"</a>")
                        .bytes())
    write("text", text)
    write_dict("text", ["http://", "HTTP://", "charset=", "charset=utf-8", "charset=gbk", "charset=gb2312",
                        "charset=utf-16", "<meta", "<?xml", "encoding=", "?>", "\xef\xbb\xbf".encode("latin-1"),
                        b"\xff\xfe", b"\xfe\xff"])

    # ---- detail pages: the page, then which reader and layout (last byte)
    detail = {
        "rent": page["zu/1/rent/10000.html"] + bytes([0]),
        "rent_nofacts": page["zu/1/rent/10012.html"] + bytes([0]),
        "gfangyuan": page["zu/1/gfangyuan/10001/"] + bytes([2]),
        "fangyuan": page["zu/1/fangyuan/10002/"] + bytes([4]),
        "fangyuan_notel": page["zu/1/fangyuan/10005/"] + bytes([4]),
        "car": page["bj/ershouche/10000x.shtml"] + bytes([7]),
        "car2": page["bj/ershouche/10003x.shtml"] + bytes([1]),
        "car3": page["bj/ershouche/10006x.shtml"] + bytes([3]),
        "listing_anchor": page["zu/1/fangyuan/l2-p2/"] + bytes([6]),
    }
    write("detail", detail)
    write_dict("detail", [
        "<h3>", "</h3>", "<h3 class=\"fl\">", "class=\"dark_grey f16 t_c\">", "</span>",
        "<i class=\"p_icon icon_tel\"></i>", "</div>", "<h2 id=\"broker_true_name\" class=\"f16\">", "</h2>",
        "<h2 id=\"broker_true_name\" class=\"f16\" title=\"", "\">", "<i class=\"icon_tel\"></i>",
        "<dt>地址</dt>", "<dd>", "</dd>", "<a", "<div class=\"phraseobox cf\">", "<div class=\"pro_detail\">",
        "<dl>", "</dl>", "房型", "所在小区", "面积", "朝向", "楼层", "类型", "</a>", "共0层", "[", "【", "&nbsp;",
        "<h1 class=\"h1\">", "</h1>", "<span class=\"font_jiage\">", "&yen;",
        "<span class=\"left_title\">联系</span>", ";\">", "<span class=\"left_title\">电话</span>", "<span",
        "<ul class=\"car_info_param\">", "</ul>", "<li>", "</li>", "上牌时间", "行驶里程", "车辆排量", "年检到期",
        "交强险", "</", "href=\"", "400", "\r\n"])

    # ---- crawlers: a given text (rent host or city address), the page, then the mode (last byte)
    host = site[len("http://"):].rstrip("/")
    crawl = {
        "house_cities": TInput().byte(0).text("").rest(page["index.html"]).bytes(),
        "house_sy_city": TInput().byte(4).text("").rest(page["sy-city.html"]).bytes(),
        "house_city_listing": TInput().byte(1).text(host + "/zu/").rest(page["city/1/"] + page["zu/1/fangyuan/l2-p1/"])
                                      .bytes(),
        "house_listing2": TInput().byte(5).text("127.0.0.1").rest(page["city/1/"] + page["zu/1/fangyuan/l2-p2/"])
                                  .bytes(),
        "car_cities": TInput().byte(2).text("").rest(page["changecity.aspx"]).bytes(),
        "car_listing": TInput().byte(3).text(site + "bj/").rest(page["bj/ershouche/0/"]).bytes(),
    }
    write("crawl", crawl)
    write_dict("crawl", ["<dt>", "</dt>", "<dd>", "</dd>", "<a href=\"", "\">", "</a>", "href=\"", "\"",
                         "onclick=\"co", "rent/", "gfangyuan/", "fangyuan/1", "<img", "http://", "/clk?",
                         "/adJump?", "ershouche/", ".shtml", "\r\n", "(", ")", "[", "\\", "?", "*"])

    # ---- area files: Provinces.xml, Cities.xml, then whether Cities.xml is there (last byte)
    def area_lines(xml_bytes, keep):
        text = xml_bytes.decode("utf-8-sig")
        lines = text.splitlines()
        return "\n".join(l for l in lines if keep(l)) + "\n"

    pro_xml = (ROOT / "data" / "Provinces.xml").read_bytes()
    city_xml = (ROOT / "data" / "Cities.xml").read_bytes()
    ids = ("\"11\"", "\"44\"", "\"12\"")
    pros = area_lines(pro_xml, lambda l: "<Province " not in l or any(i in l for i in ids))
    cities = area_lines(city_xml, lambda l: "<City " not in l or any(("PID=" + i) in l for i in ids))
    area = {
        "utf8_bom": TInput().byte(1).text(b"\xef\xbb\xbf" + pros.encode()).rest(b"\xef\xbb\xbf" + cities.encode()).bytes(),
        "gbk": TInput().byte(1).text(pros.replace("UTF-8", "GBK").encode("gbk"))
                       .rest(cities.replace("UTF-8", "GBK").encode("gbk")).bytes(),
        "utf16": TInput().byte(1).text(b"\xff\xfe" + pros.encode("utf-16-le"))
                         .rest(b"\xfe\xff" + cities.encode("utf-16-be")).bytes(),
        "no_cities": TInput().byte(0).text(pros.encode()).rest(b"").bytes(),
        "odd": TInput().byte(1).text('<a:P><Province ID="x" ProvinceName="甲"/><Province ID="X" ProvinceName="乙"/>'
                                      '<q><Province ID="y" ProvinceName="丙"/></q></a:P>')
                       .rest('<C><City CityName="市" PID="x"/><City CityName="北京市" PID="X"/><City CityName="北京"'
                             ' PID="x"/><City CityName="市中市" PID="x"/></C><after>').bytes(),
    }
    write("area", area)
    write_dict("area", ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<Provinces>", "</Provinces>", "<Province",
                        "ID=\"", "ProvinceName=\"", "<Cities>", "</Cities>", "<City", "CityName=\"", "PID=\"", "/>",
                        "市", "<!--", "-->", "<![CDATA[", "]]>", "&amp;", "&#x5E02;", "<!DOCTYPE", "xmlns:"])

    # ---- configuration: the mode (last byte), then key, enciphered document and plain one
    doc = ('<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <notes>ignored</notes>\n  <version>\n'
           '    <qorv ver="1.3" crc="0x1234ABCD" force="0">\n      http://127.0.0.1/soft/update.zip\n    </qorv>\n'
           '    <update ver="1.0.0.9" crc="305419896">http://127.0.0.1/soft/up.zip</update>\n  </version>\n</config>\n')
    config = {
        "plain": TInput().byte(0).rest(doc).bytes(),
        "plain_updater": TInput().byte(1).rest(doc.replace('force="0"', 'force="1"')).bytes(),
        "plain_gbk": TInput().byte(0).rest(doc.replace("utf-8", "gbk").replace("ignored", "说明").encode("gbk")).bytes(),
        "plain_utf16": TInput().byte(1).rest("\ufeff".encode("utf-16-le") + doc.replace("utf-8", "utf-16").encode("utf-16-le"))
                               .bytes(),
        "numbers": TInput().byte(4).text("1.0.0.10").rest("1.0.0.9").bytes(),
        "crc": TInput().byte(5).text("$1234abcd").rest("-0x10").bytes(),
    }
    for enc in sorted((ROOT / "tests" / "fixtures" / "config").glob("*.enc")):
        config["enc_" + enc.stem] = TInput().byte(2).text("kq7wp2zrt").text(enc.read_bytes()).rest(doc).bytes()
    write("config", config)
    write_dict("config", ["<version>", "</version>", "<qorv", "</qorv>", "<update", "</update>", "ver=\"",
                          "crc=\"", "force=\"1\"", "0x", "$", "-", ".", "<?xml", "encoding=\"", "<![CDATA[", "]]>"])

    # ---- contact replies: the mode (last byte): 2 a reply as it is; otherwise fields to join
    contact = {
        "reply": TInput().byte(2).rest(page["http.aspx?action=contact&user=adm"]).bytes(),
        "quoted": TInput().byte(2).rest('0755-1234|80012|"示例 工作室"|张三|A01\r\n').bytes(),
        "empty_fields": TInput().byte(2).rest("a||b| |\"\"|\"x\"\"y\"|").bytes(),
        "nul": TInput().byte(2).rest(b"a|b\x00c|d").bytes(),
        "wide": TInput().byte(3).rest(utf16("  \"a b|c\"|d\t e")).bytes(),
    }
    fields = ["0755-1234", "80012", "示例 工作室", "", "张\"三", "A01"]
    for mode, name, fs in ((0x10, "join_quoted", fields), (0x14, "join_quoted_padded", fields),
                           (0x00, "join_plain", fields), (0x0C, "join_blank", [f for f in fields if f])):
        t = TInput().byte(mode).int_in(0, 12, len(fs))
        for f in fs:
            t.text(f)
        contact[name] = t.bytes()
    write("contact", contact)
    write_dict("contact", ["|", "\"", "\"\"", " | ", "\x00", "\t", "\r\n"])

    # ---- zip archives
    def zipped(entries, method=zipfile.ZIP_DEFLATED):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            for name, data, mode in entries:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = method
                if mode is not None:
                    info.create_system = 3  # unix
                    info.external_attr = mode << 16
                z.writestr(info, data)
        return buf.getvalue()

    unzip = {
        "update": zipped([("qorv", b"\x7fELF program", 0o100755), ("data/", b"", 0o40755),
                          ("data/Cities.xml", b"<Cities/>", 0o100644)]),
        "stored": zipped([("a.txt", b"hello", None), ("b/c.txt", b"world" * 20, None)], zipfile.ZIP_STORED),
        "dotdot": zipped([("ok.txt", b"ok", None), ("../escaped.txt", b"out", None)]),
        "dotdot_deep": zipped([("a/../../escaped.txt", b"out", None)]),
        "absolute": zipped([("/tmp/qorv-fuzz-absolute.txt", b"out", None)]),
        "windows": zipped([("dir\\file.txt", b"win", None), ("..\\escaped.txt", b"out", None)]),
        "drive": zipped([("C:/escaped.txt", b"out", None)]),
        "symlink": zipped([("link", b"../../etc", 0o120777), ("link/passwd", b"out", 0o100644)]),
        "setuid": zipped([("tool", b"#!/bin/sh\n", 0o104755)]),
        "dot": zipped([("./a.txt", b"dot", None), ("b/./c.txt", b"dot", None)]),
        "file_then_dir": zipped([("x", b"file", None), ("x/y", b"below a file", None)]),
        "twice": zipped([("same.txt", b"first", None), ("same.txt", b"second", None)]),
    }
    write("unzip", unzip)
    write_dict("unzip", [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07", "../", "..\\",
                         "/", "C:"])

    # ---- xls: the mode (last byte): 0 compound file, 1-2 export, else the writer
    xls = {}
    t = TInput().byte(3).byte(0).text("Sheet1")  # the writer, a sheet name in UTF-8
    t.byte(20).int_in(0, 12, 4)  # a row of four cells
    t.byte(3).byte(0).text("联系人")          # a text
    t.byte(1).back += [0, 0, 0, 0, 0, 0, 0xF0, 0x3F][::-1]  # the number 1.0, high byte first
    t.byte(0)                                 # a blank
    t.byte(3).byte(3).text(utf16("长文本 ")).int_in(1, 40000, 3000)  # 12000 characters: CONTINUE records
    t.byte(20).int_in(0, 12, 2).byte(2).int_in(0, 1, 0).byte(3).byte(2).text("abc").int_in(1, 40000, 10000)
    xls["writer"] = t.bytes()
    xls["rows"] = TInput().byte(3).byte(0).text("").byte(5).int_in(1, 64, 40).byte(20).int_in(0, 12, 1) \
        .byte(3).byte(0).text("row 40").bytes()
    xls["cols_limit"] = TInput().byte(3).byte(0).text("").byte(8).int_in(250, 260, 256).bytes()
    t = TInput().byte(1).int_in(0, 12, 3)
    for h in ("序号", "标题", "电话"):
        t.text(h)
    t.int_in(0, 30, 2)
    t.int_in(0, 4, 3).byte(0).text("1").byte(0).text("").byte(0).text("0755-1234")
    t.int_in(0, 4, 2).byte(0).text("x").byte(0).text("😀")
    xls["export"] = t.bytes()
    xls["compound"] = TInput().byte(0).text(utf16("Workbook")).int_in(0, 400, 150) \
        .int_in(0, 511, 7).rest(b"\x01\x02").bytes()
    write("xls", xls)


if __name__ == "__main__":
    main()
