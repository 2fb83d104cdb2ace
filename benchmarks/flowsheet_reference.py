#!/usr/bin/env python3
"""The steady state and the optimum of the column's grade change, computed without Tevo.

The model is the kit's `column` (tests/fixtures/model_kit_bench/column.cpp): a
binary distillation column of ten stages with constant molar holdups, a
liquid feed on stage 5, a total condenser whose reflux R and a reboiler whose
boilup Vb are the controls. Its 11 differential states are the ten liquid
compositions x1..x10 and the cost J; its 40 algebraic states are, per stage,
the bubble-point temperature T, the vapour composition y and the liquid and
vapour flows L and V. Here the algebraic states are eliminated (T by Newton's
method on the bubble-point equation, y from it, V from the bottom up, L from
the top down), which leaves an ODE in x and J.

1. The steady state at the steady controls R = 2.5, Vb = 3.0: Newton's method
   on dx/dt = 0 (complex-step Jacobian), written into column.cpp by hand as
   the model's start values (printed with 17 digits).
2. The grade change: from that steady state, R and Vb piecewise constant on
   20 equal intervals of a horizon of 20, R in [1, 6], Vb in [1.5, 6.5],
   min J(20) with J' = wD (y1 - yD*)^2 + wB (x10 - xB*)^2
   + rR (R - Rs)^2 + rV (Vb - Vbs)^2. Solved by single shooting with SciPy's
   SLSQP: the ODE and its variational equations (Jacobians by the complex
   step, exact to round-off) integrated interval by interval with DOP853 at
   rtol = atol = 1e-12, from two start points (the steady controls, and
   R = 4, Vb = 4.5); the two optima must agree to 1e-8 relative (SLSQP's
   stopping test leaves them about 4e-9 apart, each with a projected
   gradient of a few 1e-9).

The results go to FlowsheetReference.hpp beside this script, which the
benchmark includes. Run with Debian's python3-scipy:

    python3 benchmarks/flowsheet_reference.py
"""

import multiprocessing
import os
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import minimize

# ----------------------------------------------------------------- the model
# These constants are column.cpp's.
STAGES = 10
FEED_STAGE = 4            # 0-based: stage 5
FEED = 1.0
FEED_COMPOSITION = 0.5
HOLDUP = np.array([2.0] * 9 + [5.0])   # the reboiler holds more
B_LIGHT, T_LIGHT = 3700.0, 353.0       # ln P = b (1/Tb - 1/T), P in bar
B_HEAVY, T_HEAVY = 4000.0, 384.0
PRESSURE = 1.0
CONDENSATION = 0.002                    # per K of the stage below being hotter
STEADY_R, STEADY_VB = 2.4, 3.0
TARGET_TOP, TARGET_BOTTOM = 0.995, 0.08
W_TOP, W_BOTTOM = 1.0, 1.0
R_REFLUX, R_BOILUP = 1e-6, 1e-6

HORIZON = 60.0
INTERVALS = 20
R_BOUNDS = (1.0, 6.0)
VB_BOUNDS = (1.5, 6.5)

RTOL = ATOL = 1e-12
AGREEMENT = 1e-8


def p_light(t):
    return np.exp(B_LIGHT * (1.0 / T_LIGHT - 1.0 / t))


def p_heavy(t):
    return np.exp(B_HEAVY * (1.0 / T_HEAVY - 1.0 / t))


def algebraic(x, r, vb):
    """T, y, L, V of compositions x (..., STAGES), complex or real; r and vb
    scalars or of x's leading shape."""
    r = np.asarray(r)[..., None]
    vb = np.asarray(vb)[..., None]
    # Bubble point: x PA(T) + (1 - x) PB(T) = P, Newton from a blend of the
    # boiling points.
    t = 1.0 / (x / T_LIGHT + (1.0 - x) / T_HEAVY)
    for _ in range(40):
        pa, pb = p_light(t), p_heavy(t)
        h = x * pa + (1.0 - x) * pb - PRESSURE
        dh = (x * pa * B_LIGHT + (1.0 - x) * pb * B_HEAVY) / (t * t)
        step = h / dh
        t = t - step
        if np.max(np.abs(step)) < 1e-14 * 300.0:
            break
    y = x * p_light(t) / PRESSURE
    # V(i) = V(i + 1) (1 - c (T(i + 1) - T(i))) from V(last) = Vb up.
    factors = 1.0 - CONDENSATION * (t[..., 1:] - t[..., :-1])
    above = np.cumprod(factors[..., ::-1], axis=-1)[..., ::-1]
    v = np.concatenate([vb * above, vb + 0.0 * t[..., -1:]], axis=-1)
    # L(i) = L(i - 1) + V(i + 1) + F(i) - V(i) from L(0) = R down, summed.
    v_below = np.concatenate([v[..., 1:], 0.0 * v[..., :1]], axis=-1)
    fed = np.where(np.arange(STAGES) >= FEED_STAGE, FEED, 0.0)
    l = r + v_below - v[..., :1] + fed
    return t, y, l, v


FEEDS = np.where(np.arange(STAGES) == FEED_STAGE, FEED, 0.0)


def rhs(state, r, vb):
    """d(x1..x10, J)/dt; state (..., STAGES + 1)."""
    x = state[..., :STAGES]
    t, y, l, v = algebraic(x, r, vb)
    r = np.asarray(r)[..., None]
    vb = np.asarray(vb)[..., None]
    l_in = np.concatenate([r + 0.0 * l[..., :1], l[..., :-1]], axis=-1)
    x_in = np.concatenate([y[..., :1], x[..., :-1]], axis=-1)
    v_in = np.concatenate([v[..., 1:], 0.0 * v[..., :1]], axis=-1)
    y_in = np.concatenate([y[..., 1:], 0.0 * y[..., :1]], axis=-1)
    dx = (l_in * x_in + v_in * y_in + FEEDS * FEED_COMPOSITION - l * x - v * y) / HOLDUP
    cost = (W_TOP * (y[..., :1] - TARGET_TOP) ** 2 +
            W_BOTTOM * (x[..., -1:] - TARGET_BOTTOM) ** 2 + R_REFLUX * (r - STEADY_R) ** 2 +
            R_BOILUP * (vb - STEADY_VB) ** 2)
    return np.concatenate([dx, cost + 0.0 * x[..., :1]], axis=-1)


STEP = 1e-30


def rhs_and_jacobian(state, r, vb):
    """f and df/d(state, r, vb) by the complex step: 13 directions at once."""
    n = STAGES + 1
    directions = np.zeros((n + 2, n + 2), dtype=complex)
    directions[np.arange(n + 2), np.arange(n + 2)] = 1j * STEP
    base = np.concatenate([state, [r, vb]]).astype(complex)
    points = base[None, :] + directions
    f = rhs(points[:, :n], points[:, n], points[:, n + 1])
    jac = (f.imag / STEP).T          # (n, n + 2)
    return f[0].real, jac[:, :n], jac[:, n:]


def steady_state():
    x = np.linspace(0.9, 0.1, STAGES)
    for _ in range(50):
        state = np.concatenate([x, [0.0]])
        f, fx, _ = rhs_and_jacobian(state, STEADY_R, STEADY_VB)
        step = np.linalg.solve(fx[:STAGES, :STAGES], f[:STAGES])
        x = x - step
        if np.max(np.abs(step)) < 1e-16:
            break
    state = np.concatenate([x, [0.0]])
    residual = np.max(np.abs(rhs(state, STEADY_R, STEADY_VB)[:STAGES]))
    return x, residual


# ------------------------------------------------------- the optimal control

def shoot(u, x0, want_gradient=True):
    """J(HORIZON) and its gradient over u = (R_0..R_19, Vb_0..Vb_19)."""
    n = STAGES + 1
    m = 2 * INTERVALS
    h = HORIZON / INTERVALS
    state = np.concatenate([x0, [0.0]])
    sens = np.zeros((n, m))
    for k in range(INTERVALS):
        r, vb = u[k], u[INTERVALS + k]
        if want_gradient:
            def ode(_, z, r=r, vb=vb, k=k):
                s = z[:n]
                sm = z[n:].reshape(n, m)
                f, fx, fu = rhs_and_jacobian(s, r, vb)
                ds = fx @ sm
                ds[:, k] += fu[:, 0]
                ds[:, INTERVALS + k] += fu[:, 1]
                return np.concatenate([f, ds.ravel()])
            z0 = np.concatenate([state, sens.ravel()])
        else:
            def ode(_, z, r=r, vb=vb):
                return rhs(z, r, vb)
            z0 = state
        sol = solve_ivp(ode, (k * h, (k + 1) * h), z0, method="DOP853", rtol=RTOL, atol=ATOL)
        if not sol.success:
            raise RuntimeError(sol.message)
        z = sol.y[:, -1]
        state = z[:n]
        if want_gradient:
            sens = z[n:].reshape(n, m)
    return state[n - 1], sens[n - 1].copy()


def optimum(x0, start):
    bounds = [R_BOUNDS] * INTERVALS + [VB_BOUNDS] * INTERVALS
    cache = {}

    def evaluate(u):
        key = u.tobytes()
        if key not in cache:
            cache.clear()
            cache[key] = shoot(u, x0)
            print("  start %.2f: J = %.15g" % (start[0], cache[key][0]), file=sys.stderr, flush=True)
        return cache[key]

    result = minimize(lambda u: evaluate(u)[0], start, jac=lambda u: evaluate(u)[1],
                      method="SLSQP", bounds=bounds,
                      options={"ftol": 1e-15, "maxiter": 500})
    value, gradient = shoot(result.x, x0)
    return value, result.x, result.nit, gradient


def projected_gradient(u, gradient):
    bounds = [R_BOUNDS] * INTERVALS + [VB_BOUNDS] * INTERVALS
    worst = 0.0
    for ui, gi, (lo, hi) in zip(u, gradient, bounds):
        if ui <= lo + 1e-9 and gi > 0 or ui >= hi - 1e-9 and gi < 0:
            continue
        worst = max(worst, abs(gi))
    return worst


def main():
    x, residual = steady_state()
    print("steady state, largest dx/dt %.1e" % residual)
    t, y, l, v = algebraic(x, STEADY_R, STEADY_VB)
    for name, values in (("x", x), ("T", t), ("y", y), ("L", l), ("V", v)):
        print(name, ", ".join("%.17g" % value for value in values))
    sys.stdout.flush()

    starts = [np.concatenate([np.full(INTERVALS, STEADY_R), np.full(INTERVALS, STEADY_VB)]),
              np.concatenate([np.full(INTERVALS, 4.0), np.full(INTERVALS, 4.5)])]
    # The two starts side by side.
    with multiprocessing.Pool(2) as pool:
        results = pool.starmap(optimum, [(x, start) for start in starts])
    solutions = []
    for value, u, iterations, gradient in results:
        print("J* = %.12f after %d SLSQP iterations, projected gradient %.1e" %
              (value, iterations, projected_gradient(u, gradient)))
        solutions.append((value, u))
    (j1, u1), (j2, u2) = solutions
    if abs(j1 - j2) > AGREEMENT * abs(j1):
        raise SystemExit("the two starts disagree: %.15g against %.15g" % (j1, j2))
    best = min(solutions, key=lambda s: s[0])

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "FlowsheetReference.hpp")
    with open(path, "w") as out:
        out.write("#pragma once\n\n")
        out.write("// Written by flowsheet_reference.py (SciPy, without Tevo): the optimum of\n")
        out.write("// the column's grade change and its controls, R on the 20 intervals, then Vb.\n")
        out.write("// The two starts agreed to %.1e relative.\n\n" % (abs(j1 - j2) / abs(j1)))
        out.write("namespace flowsheet_reference {\n\n")
        out.write("inline constexpr double kOptimum = %.17g;\n" % best[0])
        out.write("inline constexpr double kControls[] = {\n")
        for k in range(0, len(best[1]), 4):
            out.write("    " + ", ".join("%.17g" % value for value in best[1][k:k + 4]) + ",\n")
        out.write("};\n\n}  // namespace flowsheet_reference\n")
    print("written", path)


if __name__ == "__main__":
    main()
