#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/<target>/seed-* from the example
table and the tables and cases of the tests. bench/fuzz adds what the
fuzzers find; run this again only to renew the seeds.
Usage: fuzz/make_seeds.py"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
example = open(os.path.join(here, "..", "examples", "plasma_mirna_ct.tsv"), "rb").read()
example_lines = example.split(b"\n")

# Tables of the tests: (bytes, mirs, samples, method, groups).
four_genes = (b"preamble line one\npreamble\tline two\nName\tid\ts1\ts2\ts3\ts4\n"
              b"G1\t1\t20\t21\t22\t23\nG2\t2\t25\t25\t26\t28\nG3\t3\t30\t32\t31\t33\n"
              b"G4\t4\t18\t22\t19\t25\n")
normfinder = (b"four genes, eight samples\nqPCR values\n"
              b"Name\tNote\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"
              b"miR-a\tx\t20\t21\t22\t21\t24\t25\t23\t24\n"
              b"miR-b\tx\t18\t18.5\t19\t18.5\t19\t19.5\t20\t19.5\n"
              b"miR-c\tx\t25\t24\t26\t25\t25\t27.5\t26\t26\n"
              b"miR-d\tx\t30\t31\t29\t30\t33\t32\t34\t33.5\n")
linear = (b"a\nb\nName\tNote\ts1\ts2\ts3\ts4\ts5\ts6\n"
          b"g0\t-\t1048576\t2097152\t8388608\t4194304\t16777216\t33554432\n"
          b"g1\t-\t262144\t524288\t262144\t1048576\t524288\t524288\n"
          b"g2\t-\t33554432\t16777216\t67108864\t134217728\t67108864\t67108864\n")
filtered = (b"a\nb\nName\tid\ts1\ts2\n"
            b"G1\t1\t20\t21\nG2\t2\t20\t21\nG3\t3\t-1\t2\nG4\t4\tn/a\t2\nG5\t5\t1e40\t3\n"
            b"G6\t6\t 2.5\t2.5x\nG7\t7\tnan\t0\nG8\t8\t\t4\n")
windows = b"p\r\nq\r\nH\tx\ta\tb\r\ng1\tx\t1\t2.5\r\ng2\tx\t3\t4\r\ng3\tx\t3\t5\r\n"
surplus_row = b"a\nb\nName\tid\ts1\ts2\nG1\t1\t20\t21\nG2\t2\t22\t21\n \t\r\nG3\t3\t20\t2\n"
surplus_column = b"a\nb\nName\tid\ts1\ts2\nG1\t1\t20\t21\t7\nG2\t2\t22\t21\t \r\n"
example_12 = b"\n".join(example_lines[:15]) + b"\n"  # 12 of the 14 assays

tables = [
    (example, 14, 8, 1, b"00001111"),
    (example_12, 12, 8, 1, b"00001111"),
    (four_genes, 4, 4, 1, b"0011"),
    (normfinder, 4, 8, 1, b"00001111"),
    (normfinder, 4, 8, 2, b"0000\xc3\xc3\xc3\xc3"),
    (linear, 3, 6, 2, b"001122"),
    (filtered, 8, 2, 1, b"01"),
    (filtered, 8, 2, 2, b"00"),
    (windows, 3, 2, 1, b"01"),
    (surplus_row, 2, 2, 1, b"01"),
    (surplus_column, 2, 2, 1, b"01"),
]

def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(data)

for i, (text, mirs, samples, method, groups) in enumerate(tables):
    write("table", str(i), bytes([mirs, samples, method - 1]) + text)
    if mirs <= 12 and samples <= 11:
        for flags in (method - 1, method - 1 + 2 * 3):  # the largest and smallest memory
            write("run", f"{i}-{flags}", bytes([mirs, samples, flags]) + groups + text)
        for top in range(4):  # the selection's N: 1, 3, 10, 40; memory from small to large
            flags = method - 1 + 2 * top + 8 * top
            write("selection", f"{i}-{top}", bytes([mirs, samples, flags]) + groups + text)

numbers = ["0", "-0", "0.0", "00012", ".5", "-.5", "5.", "-", ".", "+1", " 1", "\t\r1", "",
           "1e", "1e+", "1e5x", "2.5x", "2.5\r", "1.5abc", "0x1p3", "-0x1.8p1", "0x", "0xg",
           "inf", "-inf", "INFINITY", "nan", "-nan", "NAN(123)", "n/a", "1e40", "-1e40",
           "1e-50", "1e-40", "1e-45", "1e-46", "3.4028235e38", "3.4028236e38",
           "1.17549435e-38", "23.23", "20.39", "1048576", "0.000621796"]
for i, text in enumerate(numbers):
    write("value", str(i), text.encode())

for i, value in enumerate([0.000621796, 1234567.0, 12.5, 0.0001, 0.00001, 100000.0, 1e6, 0.0,
                           -0.0, 0.5, 1.0 / 3.0, 123456.5, 999999.5, 9.9999995e-5,
                           float("nan"), float("inf"), -float("inf"), 5e-324, 1.7976931348623157e308]):
    write("format", f"double-{i}", struct.pack("<d", value))
    write("format", f"float-{i}", struct.pack("<f", value) if abs(value) < 3e38 else b"\0\0\x80\x7f")

for i, (n, k, rank, last) in enumerate([(4, 2, 0, 0), (4, 2, 5, 0), (30, 3, 1000, 0),
                                        (200, 3, 1, 1), (2999, 7, 123456789, 0), (12, 12, 0, 0),
                                        (1, 1, 0, 0), (64, 5, 0, 1)]):
    write("combinations", str(i), struct.pack(">HB", n - 1, k - 1) + struct.pack(">Q", rank) +
          bytes([last]))

argument_lists = [
    ["1", "1", "in", "out", "err", "meta", "4", "4", "1"],
    ["2", "2", "in", "out", "err", "meta", "4", "8", "1", "00001111"],
    ["3", "3", "in", "out", "err", "meta", "14", "8", "2"],
    ["2", "1", "in", "out", "err", "meta", "4", "4", "1"],
    ["1", "2"],
    ["4", "1", "in", "out", "err", "meta", "4", "4", "3"],
    ["x", "1", "in", "out", "err", "meta", "4", "4", "1"],
    ["99999999999", "1", "in", "out", "err", "meta", "4", "4", "1"],
    ["2", "1", "in", "out", "err", "meta", "4", "4", "1", "001"],
    ["2", "0", "in", "out", "err", "meta", "4", "4", "1", "00110"],
    ["1", "0", "in", "out", "err", "meta", "4", "4", "1"],
    ["1", "5", "in", "out", "err", "meta", "4", "4", "1"],
    ["1", "-1", "in", "out", "err", "meta", "4", "4", "1"],
    ["1", "4294967297", "in", "out", "err", "meta", "4", "4", "1"],
    ["1", "1", "in", "out", "err", "meta", "4", "4", ""],
    ["1", "1", "in", "out", "err", "meta", "many", "4", "1"],
    ["1", "1", "in", "out", "err", "meta", "3000000000", "4", "1"],
    ["1", "1", "in", "out", "err", "meta", "4", "-1", "1"],
    ["2", "1", "in", "out", "err", "meta", "4", "x", "1", "0011"],
    ["1x", "1", "in", "out", "err", "meta", "2000000000", "4", "1"],
    ["2", "1", "in", "out", "err", "meta", "2", "9", "1", "0000\xc3\xc3\xc3\xc3\xc3"],
]
for i, words in enumerate(argument_lists):
    write("positional", str(i), "\0".join(words).encode("latin-1"))

# The commands for people: a first byte below 8 names the command.
option_lists = [
    (0, ["t.csv"]),
    (0, ["t.csv", "-k", "2-3", "--top", "5", "--format", "json"]),
    (1, ["t.csv", "--groups", "0011", "--estimator", "published", "-k", "1-2"]),
    (1, ["t.csv", "--groups-file", "g.tsv", "--fast", "-k", "3"]),
    (2, ["t.csv", "--sd-limit", "0.5", "--exclude-inconsistent", "--all", "-o", "rows.tsv", "-k", "2"]),
    (3, ["t.csv", "--sep", "semicolon", "--decimal-comma", "--skip", "2", "--id-column"]),
    (4, ["t.csv", "--v-cutoff", "0.2", "--report", "r.html", "--threads", "4", "--memory", "512"]),
    (5, []),
    (6, []),
    (0, ["t.csv", "-k", "3-2", "--quiet", "--verbose"]),
    (2, ["t.csv", "--top", "0", "--scale", "linear", "--samples-in-rows"]),
    (8, ["genorm", "t.csv", "--help-all"]),
]
for i, (first, words) in enumerate(option_lists):
    write("options", str(i), (bytes([first]) if first < 8 else b"") + "\0".join(words).encode())

# Tables as they come: the layout flags byte, then the file.
delimited_tables = [
    (0, open(os.path.join(here, "..", "examples", "reference_genes_ct.csv"), "rb").read()),
    (0, open(os.path.join(here, "..", "examples", "plasma_mirna_cpm.tsv"), "rb").read()),
    (2 << 2 | 16, example),
    (0, b"\xef\xbb\xbfGene,\"S 1\",S2\r\n\"a,b\",19.5,20\r\nNA_gene,NA,1\r\ndup,19.5,20\r\n"),
    (3 | 64, b"Gene;S1;S2\nG1;19,5;20,25\nG2;-;21\nG3;Undetermined;22\n"),
    (32, b"Sample\tG1\tG2\tG3\nS1\t20\t25\t30\nS2\t21\t24\t31\n"),
    (128, b"Gene\tS1\tS2\nG1\t0\t5\nG2\t3\t4\nG3\t1e-3\t7\n"),
    (0, b"# comment\n\n\tS1\tS2\nG1\t1\t2\nG2\t1x\t2\n"),
    # Quotes left open or holding line feeds, signs and decimal marks.
    (0, b"Gene\tS1\tS2\nA\t1\t2\n\"B\t3\t4\nC\t5\t6\n"),
    (1, b"Gene,S1,S2\n\"A\",1,\"2\n3\"\n\"B \"\"x\"\"\",+-5,--5\n"),
    (3 | 64, b"Gene;\"S;1\";S2\nA;20,5;1.5\nB;1e;.\nC;+;-1,5e3\n"),
    (0, b"G\ts1\ts2\ts1\nA\t1\t2\t3\nB\t\"x\x01\x7f\"\t2\t3\n"),
]
for i, (flags, text) in enumerate(delimited_tables):
    write("delimited", str(i), bytes([flags]) + text)

# Groups: the table's sample names (tab separated) on the first line, then
# the sheet (or the string of one character per sample).
groups_inputs = [
    b"c1\tc2\tt1\tt2\tt3\n# design\nsample,condition\nt1,\"treated, 24 h\"\nc1,control\r\n\n"
    b"t2,\"treated, 24 h\"\nc2,control\nt3,\"treated, 24 h\"\nx9,control\n",
    b"c1\tc2\tt1\tt2\n\"sample;id\",group\nc1,\"ctrl; day 1\"\nc2,\"ctrl; day 1\"\n"
    b"t1,treated\nt2,treated\n",
    b"c1\tc2\tt1\tc1\nc1\tA\nc2\tA\nt1\tB\n",
    b"s1\ts2\ts3\ts4\n0011",
    b"\xef\xbb\xbfa\tb\tc\td\na;x\nb;x\nc;y\nd;\"y\n",
    b"c1\tc2\tt1\nc1\tA\nc2\nt1\tB\nc1\tA\n",
]
for i, text in enumerate(groups_inputs):
    write("groups", str(i), text)

# Outputs that parse: the flags byte (measure, sizes, every measure,
# --fast), the gene count less 3, one value byte per gene and sample, then
# each gene's name after its length byte.
output_names = [
    [b"GAPDH", b"ACTB", b"B2M", b"HPRT1"],
    [b"tab\there", b"line\nfeed", b"cr\rhere", b"say \"hi\""],
    [b"a,b", b"\"quoted\"", b"\x1b[31mred\x1b[0m", b"\x1b]0;title\x07"],
    [b"Gr\xfc\xdf", b"\xce\xb2-actin", b"cut\xe2\x82", b"\xc2\x9b2J", b"\xed\xa0\x80"],
    [b"  padded ", b"back\\slash", b"\\u0041", b"nul\x00byte", b"\x7f"],
]
for i, names in enumerate(output_names):
    values = bytes((37 * (g * 4 + s) + 11 * i) % 256 for g in range(len(names)) for s in range(4))
    tail = b"".join(bytes([len(n)]) + n for n in names)
    for flags in (0, 1, 2, 3, 4, 8, 8 | 16 | 1, 16 | 2):
        write("outputs", f"{i}-{flags}", bytes([flags, len(names) - 3]) + values + tail)
# Sample names and two groups' labels after the genes' names (NormFinder).
labels = [b"s\t1", b"s\n2", b"s\"3", b"s\xff4", b"ctrl\x1b[0m", b"case,\xce\xb1"]
values = bytes((53 * v + 7) % 256 for v in range(16))
tail = b"".join(bytes([len(n)]) + n for n in output_names[0] + labels)
for flags in (33, 36, 41, 49):
    write("outputs", f"groups-{flags}", bytes([flags, 1]) + values + tail)

# Long tables and run exports: the plate of the tests in its layouts, and
# two plates split at a pair of NUL bytes; two bytes of rules first.
plate = os.path.join(here, "..", "tests", "wells", "plate")
for name, rules in (("long.csv", b"\x00\x02"), ("quantstudio.txt", b"\x60\x01"),
                    ("cfx.csv", b"\x80\x00"), ("sds_rq.txt", b"\x00\x00"),
                    ("sds_results.csv", b"\x10\x01"), ("lightcycler.txt", b"\x00\x10"),
                    ("rotorgene.csv", b"\x20\x00")):
    write("wells", name.split(".")[0], rules + open(os.path.join(plate, name), "rb").read())
# RDML's XML: the plate of the tests and one plate in each version's
# layout, by the groups of its annotations (1.3), and two plates merged;
# one byte of rules first.
rdml = os.path.join(here, "..", "tests", "wells", "rdml")
versions = {v: open(os.path.join(rdml, f"v1_{v}.xml"), "rb").read() for v in "013"}
write("rdml", "plate", b"\x00" + open(os.path.join(plate, "plate.rdml.xml"), "rb").read())
write("rdml", "v1_0", b"\x01" + versions["0"])
write("rdml", "v1_1", b"\x12" + versions["1"])
write("rdml", "v1_3-groups", b"\x24" + versions["3"])
write("rdml", "plates", b"\x20" + versions["3"] + b"\x00\x00" + versions["3"])
write("wells", "plates", b"\x40\x00Sample,Target,Cq\nS1,A,20\nS1,B,21\nS2,A,22\nS2,B,Undetermined\n"
      b"\x00\x00Sample\tTarget\tCq\nS1\tB\t22\nS1\tC\t25\nS2\tC\t26\n")
