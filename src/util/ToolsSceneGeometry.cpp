// Vesk.Tools: formation points, angles and line intersection.
#include "util/Tools.h"

namespace Vesk {

using namespace Engine;

namespace {

// The signed offset of point i (1-based) of n, in units of `unit`: the index scheme shared by
// the arc and the line formations. `skipOne` pushes the odd line's points one unit further out.
float Offset(int32_t i, int32_t n, float unit, bool skipOne) {
    // Half of n rounded up, which is the middle index when n is odd. For n = 5 and unit 1, points
    // 1 to 5 get -1, -2, 0, 1, 2, or -2, -3, 0, 2, 3 with skipOne. For n = 4 they get -1.5, -0.5,
    // 1.5, 0.5. Needs n of at least 1, or the modulo divides by zero; the callers' loops ensure
    // that.
    const int32_t a = n / 2 + (n % 2 != 0 ? 1 : 0);
    const int32_t m = i % a;
    const float mf = static_cast<float>(m);
    if (n % 2 != 0) {
        const float steps = skipOne ? mf + 1.0f : mf;
        if (i < a) return -steps * unit;
        if (i == a) return 0.0f;
        return steps * unit;
    }
    if (i <= a) return unit / 2.0f - (mf + 1.0f) * unit;
    return (mf + 1.0f) * unit - unit / 2.0f;
}

Vector3 RotateAboutForward(Vector3 v, float degrees) { return Quaternion::AngleAxis(degrees, {0, 0, 1}) * v; }

}  // namespace

// The direction is not normalised, so its length multiplies the radius. A count of zero or less
// gives an empty list.
std::vector<Vector3> Tools::GetSmartNpcPoints(Vector3 startDirection, int32_t nNum, Vector3 pAnchorPos, float fAngle,
                                              float nRadius) {
    std::vector<Vector3> out;
    for (int32_t i = 1; i <= nNum; ++i)
        out.push_back(pAnchorPos + RotateAboutForward(startDirection * nRadius, Offset(i, nNum, fAngle, false)));
    return out;
}

std::vector<Vector3> Tools::GetParallelPoints(Vector3 startPos, Vector3 startDirection, int32_t nNum,
                                              float meterInterval) {
    std::vector<Vector3> out;
    const Vector3 across = RotateAboutForward(startDirection, 90.0f);
    for (int32_t i = 1; i <= nNum; ++i) out.push_back(startPos + across * Offset(i, nNum, meterInterval, true));
    return out;
}

// Treats both pairs as endless lines A*x + B*y = C, so the point may lie outside the given
// segments. For (0,0)-(2,2) and (0,2)-(2,0), D is -8 and the result is (1,1).
bool Tools::LineIntersectionPoint(Vector2& intersectPoint, Vector2 ps1, Vector2 pe1, Vector2 ps2, Vector2 pe2) {
    const float A1 = pe1.y - ps1.y, B1 = ps1.x - pe1.x, C1 = A1 * ps1.x + B1 * ps1.y;
    const float A2 = pe2.y - ps2.y, B2 = ps2.x - pe2.x, C2 = A2 * ps2.x + B2 * ps2.y;
    const float D = A1 * B2 - A2 * B1;
    // Parallel and coincident lines both end here, as does a pair whose two points are equal. The
    // zeroed point is no answer, so callers must look at the return value.
    if (D == 0.0f) {
        intersectPoint = {0.0f, 0.0f};
        return false;
    }
    intersectPoint = {(B2 * C1 - B1 * C2) / D, (A1 * C2 - A2 * C1) / D};
    return true;
}

Vector2 Tools::GetRelativePositionOfEllipse(float longTargetDistance, float shortDistance, float angle) {
    const float r = angle * 0.017453292f;
    return {std::cos(r) * longTargetDistance, std::sin(r) * shortDistance};
}

// Counterclockwise from the first vector, with negative results lifted by a full turn: (1,0) to
// (0,-1) gives 270, not -90.
float Tools::Angle(Vector2 from, Vector2 to) {
    const Vector2 f = VectorMath::Normalized(from), t = VectorMath::Normalized(to);
    float degrees = std::atan2(f.x * t.y - f.y * t.x, f.x * t.x + f.y * t.y) * 57.29578f;
    if (degrees < 0.0f) degrees += 360.0f;
    return degrees;
}

float Tools::AngleSignedInPlane(float x1, float z1, float x2, float z2) {
    // No normalising is needed, as both arguments scale by the same product of lengths. Turning
    // from +z to +x is positive, 90 degrees.
    return std::atan2(z1 * x2 - x1 * z2, x1 * x2 + z1 * z2) * 57.29578f;
}

}  // namespace Vesk
