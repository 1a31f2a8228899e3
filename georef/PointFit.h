// A least-squares fit from one plane to another, as pixels follow latitude and longitude over
// a chart: quadratic where the points allow it (which follows any chart projection across one
// chart to well below a pixel), else affine.
#pragma once

#include <optional>
#include <utility>
#include <vector>

struct FitSample {
    double u = 0, v = 0;  // from
    double x = 0, y = 0;  // to
};

class PointFit {
public:
    std::pair<double, double> Apply(double u, double v) const;

    double centreU = 0, centreV = 0, spread = 1;  // u, v are centred and scaled before the terms
    int terms = 0;                                // 3 (affine) or 6 (quadratic)
    double forX[6] = {}, forY[6] = {};
};

// Nothing when fewer than 3 samples, or when they lie on one line.
std::optional<PointFit> FitPoints(const std::vector<FitSample>& samples);
