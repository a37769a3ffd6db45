// Student's t distribution in double precision, for the p-value of a
// Pearson correlation: the regularised incomplete beta function by its
// continued fraction, and the two-sided tail of t.
#pragma once

namespace normscan {

// I_x(a, b) for a, b > 0 and 0 <= x <= 1; NaN outside.
double regularizedIncompleteBeta(double a, double b, double x);

// P(|T| >= |t|) for T with `dof` > 0 degrees of freedom: I_{dof/(dof+t^2)}(dof/2, 1/2).
// 0 for an infinite t; NaN for a NaN t or dof <= 0.
double studentTwoSidedP(double t, double dof);

// The two-sided p-value of the Pearson correlation r of n pairs under the
// null hypothesis of no correlation: t = r sqrt((n - 2) / (1 - r^2)) with
// n - 2 degrees of freedom. NaN for n < 3 or a NaN r.
double correlationPValue(double r, int n);

}  // namespace normscan
