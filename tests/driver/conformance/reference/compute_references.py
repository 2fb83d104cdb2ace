#!/usr/bin/env python3
"""Reference optima of the optimal-control conformance set, computed without Tevo.

Each problem of OptimalControlConformanceTest.cpp, and the two-stage van der
Pol problem of VanDerPolCallsTest.cpp, is discretised here the way the test
poses it through runTevo: the controls piecewise constant or
piecewise linear on equal intervals of each stage, the path constraints
enforced at every grid point after the start, endpoint constraints at the end
of the last stage. The
discretised problem is solved by direct single shooting with SciPy's SLSQP:
the states are integrated interval by interval with DOP853 at rtol = atol =
1e-12 (far below the 1e-6 asked of the test), and the exact gradients come
from the variational equations integrated alongside. A multiple-shooting
layout is the same finite-dimensional problem once the continuity constraints
hold, so its optimum is computed here without shooting variables, over its
own stage layout (which matters when the stage durations are free or the
controls piecewise linear, since each stage has a grid of its own).

Every problem is solved from two start points; the two optima must agree to
1e-10 relative and their decision vectors to 1e-6, and where a closed form
exists (the rest-to-rest problems) the optimum must agree with it to 1e-10.
The optima and their decision vectors are written to ReferenceOptima.hpp
beside this script, which the tests include, so that running them needs no
Python. Run with Debian's python3-scipy:

    python3 tests/driver/conformance/reference/compute_references.py
"""

import math
import os
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import minimize

RTOL = ATOL = 1e-12
AGREEMENT = 1e-10
# Largest difference of the two starts' decision vectors.
POINT_AGREEMENT = 1e-6


# ------------------------------------------------------------------ models
# f(x, u), df/dx, df/du of x' = f(x, u); written out from the kit models'
# residuals (tests/fixtures/model_kit), with algebraic states eliminated.

class CarTimeEnergy:
    """car_clock_cost (x, v, t, J with J' = u^2/2) or car_time_energy
    (x, v, J with J' = 1 + u^2/2): the clock does not enter the dynamics, so
    one model with a constant running cost serves both."""

    def __init__(self, time_cost):
        self.time_cost = time_cost
        self.x0 = np.zeros(3)
        self.names = {"x": 0, "v": 1, "J": 2}

    def f(self, x, u):
        return np.array([x[1], u, self.time_cost + 0.5 * u * u])

    def fx(self, x, u):
        return np.array([[0.0, 1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]])

    def fu(self, x, u):
        return np.array([0.0, 1.0, u])


class VanDerPol:
    def __init__(self):
        self.x0 = np.array([0.0, 1.0, 0.0])
        self.names = {"x1": 0, "x2": 1, "J": 2}

    def f(self, x, u):
        x1, x2 = x[0], x[1]
        return np.array([(1 - x2 * x2) * x1 - x2 + u, x1, x1 * x1 + x2 * x2 + u * u])

    def fx(self, x, u):
        x1, x2 = x[0], x[1]
        return np.array([[1 - x2 * x2, -2 * x1 * x2 - 1, 0.0],
                         [1.0, 0.0, 0.0],
                         [2 * x1, 2 * x2, 0.0]])

    def fu(self, x, u):
        return np.array([1.0, 0.0, 2 * u])


def cubic_root(x):
    """The real root z of z^3 + z = x (Cardano), polished by Newton."""
    s = math.sqrt(x * x / 4 + 1.0 / 27)
    z = math.copysign(abs(x / 2 + s) ** (1 / 3), x / 2 + s) + \
        math.copysign(abs(x / 2 - s) ** (1 / 3), x / 2 - s)
    for _ in range(2):
        z -= (z ** 3 + z - x) / (3 * z * z + 1)
    return z


class DaeTracking:
    """dae_tracking with z eliminated: x' = u - g(x), J' = (g(x) - 0.6)^2 + 0.05 u^2."""

    def __init__(self):
        self.x0 = np.array([0.0, 0.0])
        self.names = {"x": 0, "J": 1}

    def f(self, x, u):
        z = cubic_root(x[0])
        return np.array([u - z, (z - 0.6) ** 2 + 0.05 * u * u])

    def fx(self, x, u):
        z = cubic_root(x[0])
        dz = 1.0 / (3 * z * z + 1)
        return np.array([[-dz, 0.0], [2 * (z - 0.6) * dz, 0.0]])

    def fu(self, x, u):
        return np.array([1.0, 0.1 * u])


# ------------------------------------------------------------ discretisation

class Problem:
    """stages: list of (intervals, duration, (lower, upper) or None for a fixed
    duration). The control of each stage is piecewise constant (one value per
    interval) or piecewise linear (one value per grid point of the stage, so
    that it may jump where a stage ends). Decision vector: the control values
    of all stages in time order, then the free durations in stage order."""

    def __init__(self, model, stages, u_bounds, objective, endpoint, path, linear=False):
        self.model = model
        self.stages = stages
        self.u_bounds = u_bounds
        self.linear = linear
        self.objective = model.names[objective]
        # endpoint: list of (state, lower, upper); path: (state, lower, upper)
        self.endpoint = [(model.names[s], lo, up) for s, lo, up in endpoint]
        self.path = [(model.names[s], lo, up) for s, lo, up in path]
        self.nu = sum(s[0] + (1 if linear else 0) for s in stages)
        self.free = [k for k, s in enumerate(stages) if s[2] is not None]
        self.nz = self.nu + len(self.free)
        self._cache_z = None

    def bounds(self):
        b = [self.u_bounds] * self.nu
        for k in self.free:
            b.append(self.stages[k][2])
        return b

    def simulate(self, z):
        """States and their sensitivities at every grid point after the start.

        Per interval, in normalised time s in [0, 1] with x' = h f(x, u(s)) and
        u(s) = sum_j w_j(s) z_j: the states, their transition matrix Phi, the
        sensitivities to the interval's control values and to h."""
        if self._cache_z is not None and np.array_equal(z, self._cache_z):
            return self._cache
        m = self.model
        n = len(m.x0)
        x = m.x0.copy()
        S = np.zeros((n, self.nz))
        points = []
        col = 0
        for k, (intervals, duration, free) in enumerate(self.stages):
            d = z[self.nu + self.free.index(k)] if free is not None else duration
            h = d / intervals
            for i in range(intervals):
                if self.linear:
                    cols = [col + i, col + i + 1]
                    weights = [lambda t: 1.0 - t, lambda t: t]
                else:
                    cols = [col + i]
                    weights = [lambda t: 1.0]
                values = [z[c] for c in cols]
                nc = len(cols)

                def rhs(t, y, h=h, values=values, weights=weights, nc=nc):
                    u = sum(v * w(t) for v, w in zip(values, weights))
                    xs = y[:n]
                    phi = y[n:n + n * n].reshape(n, n)
                    pu = y[n + n * n:n + n * n + n * nc].reshape(nc, n)
                    ph = y[n + n * n + n * nc:]
                    f, fx, fu = m.f(xs, u), m.fx(xs, u), m.fu(xs, u)
                    du = [h * (fx @ pu[j] + fu * weights[j](t)) for j in range(nc)]
                    return np.concatenate([h * f, (h * fx @ phi).ravel(), np.concatenate(du),
                                           h * (fx @ ph) + f])

                y0 = np.concatenate([x, np.eye(n).ravel(), np.zeros(n * nc), np.zeros(n)])
                sol = solve_ivp(rhs, (0.0, 1.0), y0, method="DOP853", rtol=RTOL, atol=ATOL)
                y = sol.y[:, -1]
                x = y[:n]
                phi = y[n:n + n * n].reshape(n, n)
                S = phi @ S
                for j, c in enumerate(cols):
                    S[:, c] += y[n + n * n + n * j:n + n * n + n * (j + 1)]
                if free is not None:
                    S[:, self.nu + self.free.index(k)] += y[n + n * n + n * nc:] / intervals
                points.append((x.copy(), S.copy()))
            col += intervals + (1 if self.linear else 0)
        self._cache_z = z.copy()
        self._cache = points
        return points

    def objective_value(self, z):
        return self.simulate(z)[-1][0][self.objective]

    def objective_gradient(self, z):
        return self.simulate(z)[-1][1][self.objective]

    def constraints(self):
        """SciPy constraint dictionaries: g(z) >= 0 or g(z) == 0."""
        cons = []

        def add(kind, value, grad):
            cons.append({"type": kind, "fun": value, "jac": grad})

        for s, lo, up in self.endpoint:
            if lo == up:
                add("eq", lambda z, s=s, lo=lo: self.simulate(z)[-1][0][s] - lo,
                    lambda z, s=s: self.simulate(z)[-1][1][s])
                continue
            if lo is not None:
                add("ineq", lambda z, s=s, lo=lo: self.simulate(z)[-1][0][s] - lo,
                    lambda z, s=s: self.simulate(z)[-1][1][s])
            if up is not None:
                add("ineq", lambda z, s=s, up=up: up - self.simulate(z)[-1][0][s],
                    lambda z, s=s: -self.simulate(z)[-1][1][s])
        for s, lo, up in self.path:
            if lo is not None:
                add("ineq", lambda z, s=s, lo=lo: np.array([p[0][s] - lo for p in self.simulate(z)]),
                    lambda z, s=s: np.array([p[1][s] for p in self.simulate(z)]))
            if up is not None:
                add("ineq", lambda z, s=s, up=up: np.array([up - p[0][s] for p in self.simulate(z)]),
                    lambda z, s=s: np.array([-p[1][s] for p in self.simulate(z)]))
        return cons

    def solve(self, start):
        result = minimize(self.objective_value, np.asarray(start, dtype=float),
                          jac=self.objective_gradient, bounds=self.bounds(),
                          constraints=self.constraints(), method="SLSQP",
                          options={"ftol": 1e-15, "maxiter": 1000})
        if not result.success:
            sys.exit(f"SLSQP failed: {result.message}")
        return result.fun, result.x


def optimum(name, problem, starts, closed_form=None):
    """The optimal objective and decision vector from the first start; the
    second start's must agree with them (the tests check both)."""
    values = []
    points = []
    for start in starts:
        value, z = problem.solve(start)
        values.append(value)
        points.append(z)
        active = sum(1 for c in problem.constraints()
                     for g in np.atleast_1d(c["fun"](z)) if abs(g) < 1e-8)
        print(f"{name}: {value:.15g} from start {start[0]:g}..., "
              f"durations {z[problem.nu:]}, controls at bounds "
              f"{sum(1 for u in z[:problem.nu] if min(abs(u - b) for b in problem.u_bounds) < 1e-8)}, "
              f"active constraints {active}", file=sys.stderr)
    spread = abs(values[0] - values[1]) / abs(values[0])
    if spread > AGREEMENT:
        sys.exit(f"{name}: the two starts disagree by {spread:.3g}")
    apart = float(np.max(np.abs(points[0] - points[1])))
    print(f"{name}: the two starts' decision vectors {apart:.3g} apart", file=sys.stderr)
    if apart > POINT_AGREEMENT:
        sys.exit(f"{name}: the two starts' decision vectors are {apart:.3g} apart")
    if closed_form is not None:
        off = abs(values[0] - closed_form) / abs(closed_form)
        print(f"{name}: closed form {closed_form:.15g}, off by {off:.3g}", file=sys.stderr)
        if off > AGREEMENT:
            sys.exit(f"{name}: the closed form disagrees by {off:.3g}")
    return values[0], points[0]


def add(results, name, found):
    """The optimum `found` (objective, decision vector) as `name` and its
    point as `name`Point."""
    results.append((name, found[0]))
    results.append((name + "Point", found[1]))


def main():
    results = []

    # Rest to rest with least control energy, T = 1, N = 10: 6 N^2 / (N^2 - 1).
    n = 10
    energy = 6.0 * n * n / (n * n - 1)
    for layout, stages in (("Single", [(10, 1.0, None)]),
                           ("Multiple", [(5, 0.5, None), (5, 0.5, None)])):
        p = Problem(CarTimeEnergy(0.0), stages, (-10.0, 10.0), "J",
                    [("x", 1.0, 1.0), ("v", 0.0, 0.0)], [])
        add(results, "kRestToRestEnergy" + layout,
            optimum("rest to rest " + layout, p, [np.zeros(p.nz), np.full(p.nz, 1.0)], energy))

    # Free final time, J = T + e / T^3 with e the energy above: T* = (3 e)^(1/4),
    # J* = 4 T* / 3. Two stages with free durations split at T* / 2 by the
    # time-reversal symmetry of the rest-to-rest problem.
    t_star = (3.0 * energy) ** 0.25
    for layout, stages, start in (("Single", [(10, 1.5, (0.5, 5.0))], 1.5),
                                  ("Multiple", [(5, 0.75, (0.25, 2.5)), (5, 0.75, (0.25, 2.5))],
                                   0.75)):
        p = Problem(CarTimeEnergy(1.0), stages, (-10.0, 10.0), "J",
                    [("x", 1.0, 1.0), ("v", 0.0, 0.0)], [])
        a = np.concatenate([np.zeros(p.nu), np.full(len(p.free), start)])
        b = np.concatenate([np.full(p.nu, 0.5), np.full(len(p.free), 2.0 * start)])
        add(results, "kFreeEndTime" + layout,
            optimum("free end time " + layout, p, [a, b], 4.0 * t_star / 3.0))

    # Van der Pol, T = 5, N = 20, u in [-0.3, 1], x1 >= -0.4 at the grid points.
    for layout, stages in (("Single", [(20, 5.0, None)]),
                           ("Multiple", [(10, 2.5, None), (10, 2.5, None)])):
        p = Problem(VanDerPol(), stages, (-0.3, 1.0), "J", [], [("x1", -0.4, None)])
        add(results, "kVanDerPol" + layout,
            optimum("van der Pol " + layout, p, [np.zeros(p.nz), np.full(p.nz, 0.5)]))

    # Van der Pol with piecewise-linear controls, N = 10: in multiple
    # shooting each stage has its own grid, so u may jump between the stages.
    # (From u = 0 the linearised path constraints of SciPy's first step are
    # incompatible; the starts are 0.5, as in the test, and 1.)
    for layout, stages in (("Single", [(10, 5.0, None)]),
                           ("Multiple", [(5, 2.5, None), (5, 2.5, None)])):
        p = Problem(VanDerPol(), stages, (-0.3, 1.0), "J", [], [("x1", -0.4, None)], linear=True)
        add(results, "kVanDerPolLinear" + layout,
            optimum("van der Pol piecewise linear " + layout, p,
                    [np.full(p.nz, 0.5), np.full(p.nz, 1.0)]))

    # The van der Pol problem of VanDerPolCallsTest.cpp (tests/driver): two
    # stages of 2.5, u piecewise linear on 10 intervals of each (11 values per
    # stage, so that u may jump where they meet), u in [-0.3, 1], no path
    # constraint.
    p = Problem(VanDerPol(), [(10, 2.5, None), (10, 2.5, None)], (-0.3, 1.0), "J", [], [],
                linear=True)
    add(results, "kVanDerPolTwoStages",
        optimum("van der Pol in two linear stages", p, [np.zeros(p.nz), np.full(p.nz, 0.5)]))

    # The DAE, T = 2, N = 10, u in [0, 1], x(2) >= 0.7.
    for layout, stages in (("Single", [(10, 2.0, None)]),
                           ("Multiple", [(5, 1.0, None), (5, 1.0, None)])):
        p = Problem(DaeTracking(), stages, (0.0, 1.0), "J", [("x", 0.7, None)], [])
        add(results, "kDaeTracking" + layout,
            optimum("DAE " + layout, p, [np.zeros(p.nz), np.full(p.nz, 0.5)]))

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "ReferenceOptima.hpp"), "w") as out:
        out.write("#pragma once\n\n")
        out.write("// Written by compute_references.py beside this file; do not edit.\n")
        out.write("// Optimal objectives of the discretised problems and their optimal\n")
        out.write("// points (...Point: the control values of every stage in time order,\n")
        out.write("// then the free durations), solved without Tevo (SciPy SLSQP, DOP853 at\n")
        out.write("// rtol = atol = 1e-12, exact variational gradients; two starts agree to\n")
        out.write(f"// {AGREEMENT:g} relative in the objective, to {POINT_AGREEMENT:g} in the "
                  "point).\n\n")
        out.write("namespace oc_reference {\n\n")
        for name, value in results:
            if np.ndim(value) == 0:
                out.write(f"constexpr double {name} = {value:.17g};\n")
            else:
                out.write(f"constexpr double {name}[] = {{\n")
                for v in value:
                    out.write(f"    {v:.17g},\n")
                out.write("};\n")
        out.write("\n}  // namespace oc_reference\n")


if __name__ == "__main__":
    main()
