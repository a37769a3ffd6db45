#!/usr/bin/env python3
"""Writes a large RDML file for the memory measure of its reading: 384-well
plates of 16 targets x 12 samples in duplicate, every reaction with its
amplification curve (one point per cycle) and melting curve, until the file
holds about the size asked. A .rdml path is written as the ZIP archive,
any other as the plain XML.

    python3 bench/rdml_generate.py OUT [--megabytes 50] [--cycles 45]
    /usr/bin/time -v build/normscan table OUT -o /dev/null   # Maximum resident set size
"""

import argparse
import io
import math
import random
import zipfile


def plate(out, run, cycles, rng):
    out.write(f'    <run id="run {run}">\n')
    well = 0
    for t in range(16):
        for s in range(12):
            for _ in range(2):
                well += 1
                cq = 18.0 + t * 0.5 + s * 0.1 + rng.uniform(-0.3, 0.3)
                out.write(f'      <react id="{well}">\n        <sample id="S{s + 1}"/>\n'
                          f'        <data>\n          <tar id="T{t + 1}"/>\n'
                          f'          <cq>{cq:.4f}</cq>\n')
                for c in range(1, cycles + 1):
                    fluor = 0.05 + 1.0 / (1.0 + math.exp(-(c - cq))) + rng.uniform(0, 0.01)
                    out.write(f'          <adp><cyc>{c}</cyc><fluor>{fluor:.6f}</fluor></adp>\n')
                for m in range(60):
                    tmp = 65.0 + m * 0.5
                    fluor = 1.0 / (1.0 + math.exp(tmp - 82.0)) + rng.uniform(0, 0.01)
                    out.write(f'          <mdp><tmp>{tmp:.1f}</tmp><fluor>{fluor:.6f}</fluor></mdp>\n')
                out.write('        </data>\n      </react>\n')
    out.write('    </run>\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--megabytes', type=float, default=50.0)
    parser.add_argument('--cycles', type=int, default=45)
    args = parser.parse_args()
    rng = random.Random(20261225)
    target = int(args.megabytes * 1e6)
    zipped = args.out.endswith('.rdml')
    raw = open(args.out, 'wb')
    archive = zipfile.ZipFile(raw, 'w', zipfile.ZIP_DEFLATED) if zipped else None
    binary = archive.open('rdml_data.xml', 'w', force_zip64=True) if zipped else raw
    out = io.TextIOWrapper(binary, encoding='utf-8')
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<rdml version="1.3" '
              'xmlns="http://www.rdml.org">\n')
    for s in range(12):
        out.write(f'  <sample id="S{s + 1}"><type>unkn</type></sample>\n')
    for t in range(16):
        out.write(f'  <target id="T{t + 1}"><type>toi</type></target>\n')
    out.write('  <experiment id="bench">\n')
    run = 0
    while raw.tell() < target:
        run += 1
        plate(out, run, args.cycles, rng)
        out.flush()
    out.write('  </experiment>\n</rdml>\n')
    out.close()
    if archive is not None:
        archive.close()
    raw.close()


if __name__ == '__main__':
    main()
