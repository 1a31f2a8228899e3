/*
 * Fits one plane to another by least squares and evaluates the result. FitPoints centres and
 * scales the samples, sums them into normal equations and has Solve find the weights for x and y
 * together; Apply repeats the same centring and scaling before it sums the weighted terms. Both
 * rely on the order of values in Terms, which gives the stored weights their meaning.
 */
#include "georef/PointFit.h"

#include <algorithm>
#include <cmath>

namespace {

// The affine terms come first, so a fit of 3 uses the front of the same array; t needs room for 6
// either way.
void Terms(double u, double v, double* t) {
    t[0] = 1;
    t[1] = u;
    t[2] = v;
    t[3] = u * u;
    t[4] = u * v;
    t[5] = v * v;
}

// Solves the normal equations a x = b of size n by elimination with partial pivoting; false
// when they are singular.
bool Solve(double a[6][6], double b[2][6], int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // A fixed limit is workable because FitPoints scales u and v to -1..1 first.
        if (std::fabs(a[pivot][col]) < 1e-10) return false;
        for (int c = 0; c < n; ++c) std::swap(a[col][c], a[pivot][c]);
        for (int rhs : {0, 1}) std::swap(b[rhs][col], b[rhs][pivot]);
        // Clearing the column above the pivot as well as below leaves a diagonal matrix, so one
        // division per row finishes the solution, in b.
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < n; ++c) a[r][c] -= f * a[col][c];
            for (int rhs : {0, 1}) b[rhs][r] -= f * b[rhs][col];
        }
    }
    for (int r = 0; r < n; ++r)
        for (int rhs : {0, 1}) b[rhs][r] /= a[r][r];
    return true;
}

}  // namespace

std::pair<double, double> PointFit::Apply(double u, double v) const {
    double t[6];
    Terms((u - centreU) / spread, (v - centreV) / spread, t);
    double x = 0, y = 0;
    for (int i = 0; i < terms; ++i) {
        x += forX[i] * t[i];
        y += forY[i] * t[i];
    }
    return {x, y};
}

std::optional<PointFit> FitPoints(const std::vector<FitSample>& samples) {
    if (samples.size() < 3) return std::nullopt;
    PointFit fit;
    for (const FitSample& s : samples) {
        fit.centreU += s.u / double(samples.size());
        fit.centreV += s.v / double(samples.size());
    }
    double spread = 0;
    // Longitudes 10, 12 and 14 have centre 12 and, if latitudes vary less, spread 2, and become
    // -1, 0 and 1.
    for (const FitSample& s : samples)
        spread = std::max({spread, std::fabs(s.u - fit.centreU), std::fabs(s.v - fit.centreV)});
    if (spread == 0) return std::nullopt;
    fit.spread = spread;
    // Samples on only two longitudes make u * u a combination of 1 and u, so the 6-term system is
    // singular and the affine one is tried, with fresh sums since Solve overwrites them.
    for (int terms : {6, 3}) {
        if (samples.size() < size_t(terms)) continue;
        double a[6][6] = {}, b[2][6] = {};
        for (const FitSample& s : samples) {
            double t[6];
            Terms((s.u - fit.centreU) / spread, (s.v - fit.centreV) / spread, t);
            for (int r = 0; r < terms; ++r) {
                for (int c = 0; c < terms; ++c) a[r][c] += t[r] * t[c];
                b[0][r] += t[r] * s.x;
                b[1][r] += t[r] * s.y;
            }
        }
        if (!Solve(a, b, terms)) continue;
        fit.terms = terms;
        std::copy(b[0], b[0] + terms, fit.forX);
        std::copy(b[1], b[1] + terms, fit.forY);
        return fit;
    }
    return std::nullopt;
}
