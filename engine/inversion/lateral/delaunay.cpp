/*
 * Turns a flat list of x, y pairs into a triangle mesh by growing a hull outwards from one small
 * seed triangle. The seed is picked first, then the remaining points are sorted and inserted one
 * by one: find a visible hull edge, add a triangle on it, flip edges, walk the hull both ways for
 * further visible edges, then relink the hull. All steps share the arrays of one
 * DelaunayTriangulation, and flips may move a hull edge to another half-edge, so the hull tables
 * must be kept in step with the triangles. Input that breaks the scheme ends in one common
 * exception.
 */
#include "engine/inversion/lateral/delaunay.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "engine/logging/string_format.h"

namespace inversion {
namespace {

// Doubles as "nothing found yet" in the seed searches: a candidate must be strictly smaller, so a
// triple rated with this value is not chosen.
constexpr double kLargestFinite = std::numeric_limits<double>::max();
// An absolute bound per coordinate. From magnitude 2 upwards neighbouring doubles lie at least
// 4.4e-16 apart, so there only identical coordinates match.
constexpr double kEqualityBound = 2.220446049250313e-16;
constexpr const char* kDegeneracy =
    "Geometrical degeneracy in the Delaunay triangulation (e.g. all positions on a perfect straight line)";

[[noreturn]] void ThrowDegeneracy() { throw std::runtime_error(kDegeneracy); }

double SquaredDistance(const double* p, const double* q) {
  const double dx = p[0] - q[0];
  const double dy = p[1] - q[1];
  return dx * dx + dy * dy;
}

// Works relative to a, which keeps the products small for large coordinates. For (0,0), (2,0),
// (0,2) both squared lengths and det are 4, the centre is (1,1) and the result 2. Coincident or
// collinear triples get kLargestFinite, which the seed search rejects.
double SquaredCircumradius(const double* a, const double* b, const double* c) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double ex = c[0] - a[0], ey = c[1] - a[1];
  const double bl = dx * dx + dy * dy;
  const double cl = ex * ex + ey * ey;
  const double det = dx * ey - dy * ex;
  if (!(bl > 0.0) || !(cl > 0.0) || det == 0.0 || std::isnan(det)) return kLargestFinite;
  const double x = ((ey * bl - dy * cl) * 0.5) * (1.0 / det);
  const double y = ((dx * cl - ex * bl) * 0.5) * (1.0 / det);
  return x * x + y * y;
}

// Divides by det without a test: the caller passes a triple that SquaredCircumradius accepted and
// checks the centre for overflow afterwards.
void Circumcentre(const double* a, const double* b, const double* c, double* centre) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double ex = c[0] - a[0], ey = c[1] - a[1];
  const double bl = dx * dx + dy * dy;
  const double cl = ex * ex + ey * ey;
  const double det = dx * ey - dy * ex;
  centre[0] = a[0] + ((ey * bl - dy * cl) * 0.5) / det;
  centre[1] = a[1] + ((dx * cl - ex * bl) * 0.5) / det;
}

bool SamePoint(const double* p, const double* q) {
  return std::fabs(p[0] - q[0]) <= kEqualityBound && std::fabs(p[1] - q[1]) <= kEqualityBound;
}

// Both stay within the triangle of h: the next of 5 is 3, and the previous of 3 is 5.
std::uint64_t NextHalfEdge(std::uint64_t h) { return h - h % 3 + (h + 1) % 3; }
std::uint64_t PreviousHalfEdge(std::uint64_t h) { return h - h % 3 + (h + 2) % 3; }

// Slot of a point in the hull hash: its pseudo-angle around the sweep centre.
std::uint64_t HashKey(const DelaunayTriangulation& d, const double* p) {
  const double dx = p[0] - d.sweep_centre[0];
  const double dy = p[1] - d.sweep_centre[1];
  const double sum = std::fabs(dx) + std::fabs(dy);
  if (!(sum > 0.0)) return 0;  // the centre itself has no angle
  const double q = dx / sum;
  // Runs from 0 in the west through 1 (south), 2 (east) and 3 (north) towards 4, without
  // trigonometry. With four slots, south falls in slot 1 and north in slot 3.
  const double a = dy > 0.0 ? 3.0 - q : 1.0 + q;
  const auto key = static_cast<std::uint64_t>(std::floor(static_cast<double>(d.hull_hash_size) * a / 4.0));
  // A value that rounds up to 4 gives a key equal to the table size; the modulo wraps it to slot
  // 0.
  return key % d.hull_hash_size;
}

// True when p, q, r turn counter-clockwise (x east, y north).
bool Orient(const double* p, const double* q, const double* r) {
  // The comparison is strict, so three points on one line count as not turning.
  return (q[1] - p[1]) * (r[0] - q[0]) < (q[0] - p[0]) * (r[1] - q[1]);
}

// True when p lies strictly inside the circumcircle of the stored triangle (a, b, c).
bool InCircle(const double* a, const double* b, const double* c, const double* p) {
  const double dx = a[0] - p[0], dy = a[1] - p[1];
  const double ex = b[0] - p[0], ey = b[1] - p[1];
  const double fx = c[0] - p[0], fy = c[1] - p[1];
  const double ap = dx * dx + dy * dy;
  const double bp = ex * ex + ey * ey;
  const double cp = fx * fx + fy * fy;
  // The sign holds for clockwise triangles only; a counter-clockwise one would invert the answer.
  // Four points on one circle give false in exact arithmetic, so neither diagonal of a square is
  // flipped for the other.
  return dx * (ey * cp - bp * fy) + ap * (ex * fy - ey * fx) < dy * (ex * cp - bp * fx);
}

}  // namespace

void LinkHalfEdge(DelaunayTriangulation& d, std::uint64_t a, std::uint64_t b) {
  auto set = [&d](std::uint64_t at, std::uint64_t value) {
    // An index equal to the size appends. AddDelaunayTriangle relies on this by linking t, t+1 and
    // t+2 in that order, which keeps this list as long as triangle_vertices.
    if (at == d.opposite.size()) {
      d.opposite.push_back(value);
    } else if (at < d.opposite.size()) {
      d.opposite[at] = value;
    } else {
      throw std::runtime_error("Cannot link edge");
    }
  };
  set(a, b);
  if (b != kNoIndex) set(b, a);
}

std::uint64_t AddDelaunayTriangle(DelaunayTriangulation& d, std::uint64_t i0, std::uint64_t i1, std::uint64_t i2,
                                  std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t t = d.triangle_vertices.size();
  d.triangle_vertices.insert(d.triangle_vertices.end(), {i0, i1, i2});
  LinkHalfEdge(d, t, a);
  LinkHalfEdge(d, t + 1, b);
  LinkHalfEdge(d, t + 2, c);
  return t;
}

std::uint64_t LegalizeDelaunayEdge(DelaunayTriangulation& d, std::uint64_t a) {
  const std::uint64_t n = d.hull_after.size();
  auto point = [&d](std::uint64_t i) { return d.points.data() + 2 * i; };
  // Exact arithmetic flips each edge of the cavity once at most; rounding on near-degenerate input can make
  // the in-circle test cycle, which this bound turns into an error.
  const std::uint64_t max_flips = d.triangle_vertices.size() + 16;
  std::uint64_t flips = 0;
  std::uint64_t ar = 0;
  std::size_t depth = 0;
  d.flip_stack.clear();
  for (;;) {
    const std::uint64_t b = d.opposite[a];
    // ar starts at p0, the vertex facing edge a; during an insertion that is the new point.
    ar = PreviousHalfEdge(a);
    bool flipped = false;
    if (b != kNoIndex) {
      const std::uint64_t al = NextHalfEdge(a);
      const std::uint64_t bl = PreviousHalfEdge(b);
      const std::uint64_t p0 = d.triangle_vertices[ar];
      const std::uint64_t pr = d.triangle_vertices[a];
      const std::uint64_t pl = d.triangle_vertices[al];
      const std::uint64_t p1 = d.triangle_vertices[bl];
      if (InCircle(point(p0), point(pr), point(pl), point(p1))) {
        if (++flips > max_flips) ThrowDegeneracy();
        // The shared edge pr-pl is replaced by p0-p1. Half-edge a now runs from p1 to pl, the
        // former place of bl, and b from p0 to pr, the former place of ar.
        d.triangle_vertices[a] = p1;
        d.triangle_vertices[b] = p0;
        const std::uint64_t hbl = d.opposite[bl];
        if (hbl == kNoIndex) {
          // The flipped edge bl lies on the hull: move the hull point's half-edge to a. The walk goes
          // backwards because points that the current insertion has taken off the hull point forwards to
          // themselves, while the backward links still form the whole hull of the previous insertion.
          std::uint64_t e = d.hull_start;
          std::uint64_t steps = 0;
          while (d.hull_half_edge[e] != bl) {
            e = d.hull_before[e];
            if (e == d.hull_start || ++steps > n) ThrowDegeneracy();
          }
          d.hull_half_edge[e] = a;
        }
        // Each moved half-edge takes over the twin of the place it moved to. The twin of ar must
        // be read before the last link overwrites it.
        LinkHalfEdge(d, a, hbl);
        LinkHalfEdge(d, b, d.opposite[ar]);
        LinkHalfEdge(d, ar, bl);
        // After the flip two edges face p0: a, which the loop tests next, and br, which waits on
        // the stack. The edge at the original start of a is therefore handled last, which makes
        // the returned ar the one ending there.
        const std::uint64_t br = NextHalfEdge(b);
        if (depth == d.flip_stack.size()) {
          d.flip_stack.push_back(br);
        } else {
          d.flip_stack[depth] = br;
        }
        ++depth;
        flipped = true;
      }
    }
    if (flipped) continue;
    if (depth == 0) break;
    a = d.flip_stack[--depth];
  }
  return ar;
}

DelaunayTriangulation DelaunayTriangulate(std::span<const double> points) {
  DelaunayTriangulation d;
  d.points = points;
  const std::uint64_t n = points.size() / 2;
  for (std::uint64_t i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(points[i]))
      throw std::runtime_error(string_format("Point {} has a non-finite coordinate.", i / 2));
  }
  if (n == 0) ThrowDegeneracy();
  auto point = [&points](std::uint64_t i) { return points.data() + 2 * i; };

  double min_x = points[0], max_x = points[0], min_y = points[1], max_y = points[1];
  for (std::uint64_t i = 1; i < n; ++i) {
    min_x = std::min(min_x, points[2 * i]);
    max_x = std::max(max_x, points[2 * i]);
    min_y = std::min(min_y, points[2 * i + 1]);
    max_y = std::max(max_y, points[2 * i + 1]);
  }
  const double box_centre[2] = {(min_x + max_x) / 2, (min_y + max_y) / 2};

  std::uint64_t i0 = 0;
  double best = kLargestFinite;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double dist = SquaredDistance(point(i), box_centre);
    if (dist < best) {
      i0 = i;
      best = dist;
    }
  }
  std::uint64_t i1 = kNoIndex;
  best = kLargestFinite;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i == i0) continue;
    const double dist = SquaredDistance(point(i), point(i0));
    // Copies of i0 have distance zero and are passed over. The first other point is taken even if
    // its squared distance overflows.
    if (dist > 0.0 && (i1 == kNoIndex || dist < best)) {
      i1 = i;
      best = dist;
    }
  }
  if (i1 == kNoIndex) ThrowDegeneracy();
  std::uint64_t i2 = kNoIndex;
  best = kLargestFinite;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i == i0 || i == i1) continue;
    const double r = SquaredCircumradius(point(i0), point(i1), point(i));
    // When all points lie on one line no radius beats the initial value, and i2 stays unset.
    if (r < best) {
      i2 = i;
      best = r;
    }
  }
  if (i2 == kNoIndex) ThrowDegeneracy();
  // Makes the seed clockwise, as InCircle and the visibility test need: (0,0), (1,0), (0,1)
  // becomes (0,0), (0,1), (1,0).
  if (Orient(point(i0), point(i1), point(i2))) std::swap(i1, i2);
  Circumcentre(point(i0), point(i1), point(i2), d.sweep_centre);
  // A seed so flat that its circumcentre overflows leaves no usable sweep order.
  if (!std::isfinite(d.sweep_centre[0]) || !std::isfinite(d.sweep_centre[1])) ThrowDegeneracy();

  std::vector<double> distance(n);
  for (std::uint64_t i = 0; i < n; ++i) distance[i] = SquaredDistance(point(i), d.sweep_centre);
  std::vector<std::uint64_t> ids(n);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  // With growing distance each new point meets the hull from outside, up to rounding. The
  // coordinate tie-breaks put identical points side by side, so the sweep need only compare with
  // the previous one.
  std::sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (distance[a] != distance[b]) return distance[a] < distance[b];
    if (points[2 * a] != points[2 * b]) return points[2 * a] < points[2 * b];
    return points[2 * a + 1] < points[2 * b + 1];
  });

  d.hull_hash_size = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  d.hull_hash.assign(d.hull_hash_size, kNoIndex);
  d.hull_before.assign(n, kNoIndex);
  d.hull_after.assign(n, kNoIndex);
  d.hull_half_edge.assign(n, kNoIndex);
  d.hull_start = i0;
  d.hull_after[i0] = i1;
  d.hull_after[i1] = i2;
  d.hull_after[i2] = i0;
  d.hull_before[i2] = i1;
  d.hull_before[i0] = i2;
  d.hull_before[i1] = i0;
  // These are the half-edges of the seed triangle, which has to be the first one added to get
  // numbers 0 to 2.
  d.hull_half_edge[i0] = 0;
  d.hull_half_edge[i1] = 1;
  d.hull_half_edge[i2] = 2;
  for (std::uint64_t s : {i0, i1, i2}) d.hull_hash[HashKey(d, point(s))] = s;
  // With at least three points on the hull, n points give at most 2n - 5 triangles: three
  // triangles, or 9 entries, for n = 4.
  const std::uint64_t capacity = n < 3 ? 3 : 3 * (2 * n - 5);
  d.triangle_vertices.reserve(capacity);
  d.opposite.reserve(capacity);
  AddDelaunayTriangle(d, i0, i1, i2, kNoIndex, kNoIndex, kNoIndex);

  const double* previous = nullptr;
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t i = ids[k];
    const double* p = point(i);
    if (k > 0 && SamePoint(p, previous)) continue;
    previous = p;
    if (i == i0 || i == i1 || i == i2) continue;

    const std::uint64_t key = HashKey(d, p);
    std::uint64_t s = kNoIndex;
    for (std::uint64_t j = 0; j < d.hull_hash_size; ++j) {
      const std::uint64_t candidate = d.hull_hash[(key + j) % d.hull_hash_size];
      // Slots are not cleared when a point leaves the hull, so a hit counts only if the point does
      // not link to itself.
      if (candidate != kNoIndex && d.hull_after[candidate] != candidate) {
        s = candidate;
        break;
      }
    }
    if (s == kNoIndex) ThrowDegeneracy();

    // The point found may lie inside the visible chain, so the walk begins one edge earlier.
    const std::uint64_t start = d.hull_before[s];
    std::uint64_t e = start;
    bool visible = true;
    // The hull runs clockwise, so a counter-clockwise turn means that p is outside this edge and
    // sees it.
    while (!Orient(p, point(e), point(d.hull_after[e]))) {
      e = d.hull_after[e];
      if (e == start) {
        visible = false;
        break;
      }
    }
    if (!visible) continue;

    // Half-edge t+2 lies against the old hull edge and is the one to legalize; t (e to i) and the
    // edge from i onwards form the new hull.
    std::uint64_t t = AddDelaunayTriangle(d, e, i, d.hull_after[e], kNoIndex, kNoIndex, d.hull_half_edge[e]);
    d.hull_half_edge[i] = LegalizeDelaunayEdge(d, t + 2);
    d.hull_half_edge[e] = t;

    // A visible chain that wraps round the whole hull (rounding on near-degenerate input) would leave a hull
    // of two points; such input is reported instead.
    std::uint64_t nxt = d.hull_after[e];
    // Goes forwards while edges stay visible. Each new triangle covers the edge nxt-q and takes
    // nxt off the hull.
    for (std::uint64_t q = d.hull_after[nxt]; Orient(p, point(nxt), point(q)); q = d.hull_after[nxt]) {
      if (q == e) ThrowDegeneracy();
      t = AddDelaunayTriangle(d, nxt, i, q, d.hull_half_edge[i], kNoIndex, d.hull_half_edge[nxt]);
      d.hull_half_edge[i] = LegalizeDelaunayEdge(d, t + 2);
      d.hull_after[nxt] = nxt;
      nxt = q;
    }
    // If the first walk moved past start, the edge before e was already found invisible, so only
    // this case needs the backward walk.
    if (e == start) {
      for (std::uint64_t q = d.hull_before[e]; Orient(p, point(q), point(e)); q = d.hull_before[e]) {
        if (q == nxt) ThrowDegeneracy();
        t = AddDelaunayTriangle(d, q, i, e, kNoIndex, d.hull_half_edge[e], d.hull_half_edge[q]);
        LegalizeDelaunayEdge(d, t + 2);
        d.hull_half_edge[q] = t;
        d.hull_after[e] = e;
        e = q;
      }
    }

    d.hull_before[i] = e;
    // e is known to be on the new hull, whereas the old hull_start may just have left it.
    d.hull_start = e;
    d.hull_before[nxt] = i;
    d.hull_after[e] = i;
    d.hull_after[i] = nxt;
    d.hull_hash[HashKey(d, p)] = i;
    // The slot of e may hold another point or one that has left the hull, so e is entered again.
    d.hull_hash[HashKey(d, point(e))] = e;
  }
  return d;
}

}  // namespace inversion
