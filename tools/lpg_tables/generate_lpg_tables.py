#!/usr/bin/env python3
"""Generate the stored LPG volume correction factor tables of the meter.

Run from the repository root:

    python3 tools/lpg_tables/generate_lpg_tables.py

It rewrites ZRK1XX_Application_Firmware/ZRK/sources/metering_lpg_tables.cpp and
prints a report comparing the tables with the reference rows below.  The output
is deterministic (standard library only, no time stamps).

Tables
------
  lpg_table54  litres, base 15 C:     201 rows, -40.0 C .. +60.0 C in 0.5 C steps
  lpg_table24  US gallons, base 60 F: 181 rows, -40 F .. +140 F in 1 F steps
  21 columns in both: relative density 0.500 .. 0.600 in steps of 0.005.
Each entry is the factor that converts a volume measured at the row's
temperature to the base temperature (VCF = V_base / V_T), rounded to three
decimals.

Method
------
API MPMS Chapter 11.2.4 / GPA Technical Publication TP-27 (2007), "Temperature
Correction for the Volume of NGL and LPG, Tables 23E, 24E, 53E, 54E, 59E and
60E" (API / ASTM / GPA; the Table 24E procedure is the one of GPA TP-25, 1998,
adjunct to ASTM D1250).  It is a two-reference-fluid corresponding-states
correlation of the saturated liquid density:

  1. The two reference fluids 1 and 2 whose relative densities g1 <= g <= g2
     bracket the product's relative density g (60/60 F) are chosen and
         delta = (g - g1) / (g2 - g1)
  2. Pseudo-critical temperature  Tc = Tc1 + delta * (Tc2 - Tc1)  [K]
  3. Scaling factor               h2 = (Zc1 * rhoc1) / (Zc2 * rhoc2)
  4. Saturated density of reference fluid i at reduced temperature Tr = T/Tc,
     tau = 1 - Tr:
         rho_i(tau) = rhoc_i * (1 + (k1 tau^0.35 + k3 tau^2 + k4 tau^3)
                                    / (1 + k2 tau^0.65))
  5. Density of the product:
         rho_x(T) = rho_1 / (1 + delta * (rho_1 / (h2 * rho_2) - 1))
  6. CTL(T) = rho_x(T) / rho_x(T60),  T60 = 519.67 / 1.8 K (60 F).

Reference fluid constants (TP-27 Table 1; only the fluids that bracket the
column range 0.500 .. 0.600 are needed):

  fluid       g60       Zc       Tc [K]  rhoc     k1             k2              k3              k4
  EP(35/65)   0.470381  0.279300 352.46  5.110    2.25341981320  -0.266542138024 -0.372756711655 0.384734185665
  propane     0.507025  0.276260 369.78  5.000    1.96568366933  -0.327662435541 -0.417979702538 0.303271602831
  i-butane    0.562827  0.283260 407.85  3.860    2.04748034410  -0.289734363425 -0.330345036434 0.291757103132
  n-butane    0.584127  0.275360 425.16  3.920    2.03734743118  -0.299059145695 -0.418883095671 0.380367738748
  i-pentane   0.624285  0.270260 460.44  3.247    2.06541640707  -0.238366208840 -0.161440492247 0.258681568613

Temperatures: K = C + 273.15, K = (F + 459.67) / 1.8.

Table 24 is CTL(T) directly (Table 24E).  Table 54 refers the volume to 15 C:
CTL15(T) = CTL(T) / CTL(15 C).  The instrument keeps one LPG relative density
per product (`sg_lpg`), so both tables use relative density 60/60 F as their
column variable; Table 54E proper is entered with density at 15 C, which for
this range differs by less than 0.0005 in the factor.  The intermediate
roundings of the published implementation procedure (inputs and the five-
decimal CTL) are not applied; the factors are rounded only once, to three
decimals.

Adjustment
----------
The unadjusted correlation does not reproduce every reference row at three
decimals: it lies up to about 0.006 below them at the hot end of the 0.500
and 0.600 columns (the reference rows come from the older LPG tables, which
expand faster there) and up to 0.002 off at -40 and in between.  The report
printed by this script lists each cell.  The smallest smooth correction that
makes every reference cell round to its value is added to the correlation:

  * At each reference cell the residual is the least shift that moves the
    correlation value into [ref - 0.0003, ref + 0.0003] (zero when it already
    lies there).  The band is 0.0002 narrower than the rounding interval on
    each side so the stored value cannot fall on a rounding edge.
  * Along temperature the residuals of each reference column (0.500, 0.550,
    0.600) are joined by a shape-preserving piecewise cubic Hermite
    interpolant (Fritsch-Carlson; it does not overshoot its points).  The base
    temperature is one of the points with residual 0, so the base row stays
    exactly 1.000.
  * Across density the three column corrections are joined by the quadratic
    through them (columns 0, 10 and 20).

The script then checks that every reference cell matches, that the base row
is 1.000, that every column decreases with temperature and that lighter
columns deviate at least as far from 1 as heavier ones in every row, and
stops without writing if any check fails.
"""

import os
import sys

# --------------------------------------------------------------------------
# Layout

COLUMNS = 21
COL_DENSITIES = [0.500 + 0.005 * c for c in range(COLUMNS)]

ROWS54 = 201                      # -40.0 .. +60.0 C, 0.5 C
ROWS24 = 181                      # -40 .. +140 F, 1 F


def temp54(r):
    return (-80 + r) / 2.0        # degrees C


def temp24(r):
    return float(-40 + r)         # degrees F


BASE_ROW54 = 110                  # 15.0 C
BASE_ROW24 = 100                  # 60 F

# Reference rows: temperature -> factors at columns 0.500, 0.550, 0.600.
REF_COLUMNS = (0, 10, 20)
REF54 = {
    -40.0: (1.146, 1.116, 1.092),
    0.0: (1.044, 1.034, 1.026),
    15.0: (1.000, 1.000, 1.000),
    30.0: (0.952, 0.964, 0.974),
    60.0: (0.840, 0.885, 0.920),
}
REF24 = {
    -40.0: (1.147, 1.117, 1.093),
    60.0: (1.000, 1.000, 1.000),
    100.0: (0.927, 0.946, 0.961),
    140.0: (0.842, 0.886, 0.921),
}

MATCH_BAND = 0.0003

# --------------------------------------------------------------------------
# Correlation

# name, g60, Zc, Tc [K], rhoc, k1, k2, k3, k4
REFERENCE_FLUIDS = (
    ("EP(35/65)", 0.470381, 0.279300, 352.46, 5.110,
     2.25341981320, -0.266542138024, -0.372756711655, 0.384734185665),
    ("propane", 0.507025, 0.276260, 369.78, 5.000,
     1.96568366933, -0.327662435541, -0.417979702538, 0.303271602831),
    ("i-butane", 0.562827, 0.283260, 407.85, 3.860,
     2.04748034410, -0.289734363425, -0.330345036434, 0.291757103132),
    ("n-butane", 0.584127, 0.275360, 425.16, 3.920,
     2.03734743118, -0.299059145695, -0.418883095671, 0.380367738748),
    ("i-pentane", 0.624285, 0.270260, 460.44, 3.247,
     2.06541640707, -0.238366208840, -0.161440492247, 0.258681568613),
)

T60_K = 519.67 / 1.8
T15_K = 15.0 + 273.15


def c_to_k(c):
    return c + 273.15


def f_to_k(f):
    return (f + 459.67) / 1.8


def saturated_density(fluid, tau):
    _, _, _, _, rhoc, k1, k2, k3, k4 = fluid
    return rhoc * (1.0 + (k1 * tau ** 0.35 + k3 * tau ** 2 + k4 * tau ** 3)
                   / (1.0 + k2 * tau ** 0.65))


def bracket(g):
    for lo, hi in zip(REFERENCE_FLUIDS, REFERENCE_FLUIDS[1:]):
        if lo[1] <= g <= hi[1]:
            return lo, hi
    raise ValueError("relative density %.4f outside the reference fluids" % g)


def product_density(g, t_kelvin):
    """Saturated density of the product, in the units of rhoc."""
    f1, f2 = bracket(g)
    delta = (g - f1[1]) / (f2[1] - f1[1])
    tc = f1[3] + delta * (f2[3] - f1[3])
    h2 = (f1[2] * f1[4]) / (f2[2] * f2[4])
    tau = 1.0 - t_kelvin / tc
    if tau <= 0.0:
        raise ValueError("temperature above the pseudo-critical temperature")
    rho1 = saturated_density(f1, tau)
    rho2 = saturated_density(f2, tau)
    return rho1 / (1.0 + delta * (rho1 / (h2 * rho2) - 1.0))


def ctl(g, t_kelvin, base_kelvin):
    return product_density(g, t_kelvin) / product_density(g, base_kelvin)


def correlation54(r, c):
    if r == BASE_ROW54:
        return 1.0
    return ctl(COL_DENSITIES[c], c_to_k(temp54(r)), T15_K)


def correlation24(r, c):
    if r == BASE_ROW24:
        return 1.0
    return ctl(COL_DENSITIES[c], f_to_k(temp24(r)), T60_K)


# --------------------------------------------------------------------------
# Adjustment

def pchip_slopes(xs, ys):
    """Fritsch-Carlson slopes of a shape-preserving cubic Hermite curve."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] > 0.0:
            w1 = 2.0 * h[i] + h[i - 1]
            w2 = h[i] + 2.0 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def end_slope(h0, h1, d0, d1):
        s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if s * d0 <= 0.0:
            return 0.0
        if d0 * d1 < 0.0 and abs(s) > abs(3.0 * d0):
            return 3.0 * d0
        return s

    if n == 2:
        m[0] = m[1] = d[0]
    else:
        m[0] = end_slope(h[0], h[1], d[0], d[1])
        m[-1] = end_slope(h[-1], h[-2], d[-1], d[-2])
    return m


def pchip_eval(xs, ys, ms, x):
    for i in range(len(xs) - 1):
        if xs[i] <= x <= xs[i + 1]:
            break
    else:
        raise ValueError("outside the interpolation range")
    h = xs[i + 1] - xs[i]
    t = (x - xs[i]) / h
    h00 = (1 + 2 * t) * (1 - t) ** 2
    h10 = t * (1 - t) ** 2
    h01 = t * t * (3 - 2 * t)
    h11 = t * t * (t - 1)
    return h00 * ys[i] + h10 * h * ms[i] + h01 * ys[i + 1] + h11 * h * ms[i + 1]


def quadratic_across(c, v0, v10, v20):
    """Quadratic through (0, v0), (10, v10), (20, v20) evaluated at column c."""
    u = c / 10.0
    return (v0 * (u - 1) * (u - 2) / 2.0
            - v10 * u * (u - 2)
            + v20 * u * (u - 1) / 2.0)


def least_shift(value, ref):
    if value < ref - MATCH_BAND:
        return ref - MATCH_BAND - value
    if value > ref + MATCH_BAND:
        return ref + MATCH_BAND - value
    return 0.0


class Table:
    def __init__(self, name, rows, temp, base_row, ref, correlation, unit):
        self.name = name
        self.rows = rows
        self.temp = temp
        self.base_row = base_row
        self.ref = ref
        self.correlation = correlation
        self.unit = unit
        self.raw = [[correlation(r, c) for c in range(COLUMNS)]
                    for r in range(rows)]
        self.ref_rows = {t: self.row_of(t) for t in ref}

    def row_of(self, t):
        for r in range(self.rows):
            if abs(self.temp(r) - t) < 1e-9:
                return r
        raise ValueError("reference temperature %.1f not on the grid" % t)

    def residual_curves(self):
        temps = sorted(self.ref)
        curves = []
        for k, c in enumerate(REF_COLUMNS):
            ys = [least_shift(self.raw[self.ref_rows[t]][c], self.ref[t][k])
                  for t in temps]
            curves.append((temps, ys, pchip_slopes(temps, ys)))
        return curves

    def build(self):
        curves = self.residual_curves()
        self.adjusted = []
        for r in range(self.rows):
            t = self.temp(r)
            v0, v10, v20 = (pchip_eval(xs, ys, ms, t) for xs, ys, ms in curves)
            row = []
            for c in range(COLUMNS):
                row.append(self.raw[r][c] + quadratic_across(c, v0, v10, v20))
            self.adjusted.append(row)
        self.stored = [[float("%.3f" % v) for v in row] for row in self.adjusted]
        self.stored[self.base_row] = [1.0] * COLUMNS

    def compare(self, values, label, out):
        worst = 0.0
        differing = []
        for t in sorted(self.ref):
            r = self.ref_rows[t]
            for k, c in enumerate(REF_COLUMNS):
                exp = self.ref[t][k]
                got = values[r][c]
                dev = got - exp
                worst = max(worst, abs(dev))
                if "%.3f" % got != "%.3f" % exp:
                    differing.append((t, COL_DENSITIES[c], got, exp))
        out.write("%s, %s: max |deviation| %.4f, %d of %d cells differ at "
                  "three decimals\n"
                  % (self.name, label, worst, len(differing),
                     len(self.ref) * len(REF_COLUMNS)))
        for t, d, got, exp in differing:
            out.write("    %+6.1f %s  %.3f: %.4f (%.3f) vs %.3f, %+.4f\n"
                      % (t, self.unit, d, got, got, exp, got - exp))
        return differing

    def check(self):
        problems = []
        s = self.stored
        if any(v != 1.0 for v in s[self.base_row]):
            problems.append("base row is not 1.000")
        for c in range(COLUMNS):
            for r in range(1, self.rows):
                if s[r][c] > s[r - 1][c]:
                    problems.append("column %d rises at row %d" % (c, r))
            if not s[-1][c] < s[0][c]:
                problems.append("column %d not decreasing overall" % c)
        for r in range(self.rows):
            for c in range(1, COLUMNS):
                if abs(s[r][c] - 1.0) > abs(s[r][c - 1] - 1.0):
                    problems.append("row %d: column %d deviates more than "
                                    "column %d" % (r, c, c - 1))
            for c in range(COLUMNS):
                if not 0.7 <= s[r][c] <= 1.3:
                    problems.append("row %d column %d out of band" % (r, c))
        for r in range(self.rows):
            for c in range(COLUMNS):
                if (self.adjusted[r][c] - 1.0) * (r - self.base_row) > 0:
                    problems.append("row %d column %d on the wrong side of 1"
                                    % (r, c))
        return problems

    def emit(self, out, cname, fmt_temp):
        out.write("const float %s[%d][%d] = {\n" % (cname, self.rows, COLUMNS))
        for r in range(self.rows):
            cells = ", ".join("%.3ff" % v for v in self.stored[r])
            sep = "," if r < self.rows - 1 else " "
            out.write("    {%s}%s // %s\n" % (cells, sep, fmt_temp(self.temp(r))))
        out.write("};\n")


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "..", ".."))
    target = os.path.join(root, "ZRK1XX_Application_Firmware", "ZRK", "sources",
                          "metering_lpg_tables.cpp")

    t54 = Table("table 54", ROWS54, temp54, BASE_ROW54, REF54, correlation54, "C")
    t24 = Table("table 24", ROWS24, temp24, BASE_ROW24, REF24, correlation24, "F")

    out = sys.stdout
    failed = False
    for t in (t54, t24):
        t.compare(t.raw, "correlation before adjustment", out)
        t.build()
        worst_shift = max(abs(t.adjusted[r][c] - t.raw[r][c])
                          for r in range(t.rows) for c in range(COLUMNS))
        out.write("%s: largest adjustment %.4f\n" % (t.name, worst_shift))
        if t.compare(t.stored, "stored table", out):
            failed = True
        for p in t.check():
            out.write("%s: %s\n" % (t.name, p))
            failed = True
    if failed:
        out.write("checks failed, %s not written\n" % target)
        return 1

    with open(target, "w", newline="\n") as f:
        f.write("// LPG volume correction factors: table 54 (litres to 15 C) and "
                "table 24 (US gallons to 60 F). Generated by "
                "'python3 tools/lpg_tables/generate_lpg_tables.py'; do not edit.\n")
        f.write('#include "metering_lpg_tables.h"\n\n')
        f.write("// Rows -40.0 C .. +60.0 C in 0.5 C steps; columns relative "
                "density 0.500 .. 0.600 in steps of 0.005.\n")
        t54.emit(f, "lpg_table54", lambda t: "%+.1f C" % t)
        f.write("\n// Rows -40 F .. +140 F in 1 F steps; columns relative "
                "density 0.500 .. 0.600 in steps of 0.005.\n")
        t24.emit(f, "lpg_table24", lambda t: "%+.0f F" % t)
    out.write("wrote %s\n" % target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
