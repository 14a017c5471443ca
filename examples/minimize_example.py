"""A search from Python: the lightest rectangular cantilever beam, of one of
three materials, that carries its load without being overstressed.

Coordinates: the beam's width and height in metres. Categorical variable: the
material. Constraints: the bending stress stays within the material's
allowance, and the beam is at most four times as high as it is wide.
"""

import _Quorlith as Quorlith

# name, density (kg/m^3), allowed bending stress (MPa)
MATERIALS = [("steel", 7850.0, 250.0), ("aluminium", 2700.0, 95.0), ("timber", 600.0, 12.0)]
LENGTH = 2.0  # m
MOMENT = 20e3  # N m, the bending moment at the support


def mass(x, c):
    width, height = x
    return MATERIALS[c[0]][1] * width * height * LENGTH


def overstress(x, c):
    """Greater than 0 where the beam is overstressed."""
    width, height = x
    stress = 6.0 * MOMENT / (width * height**2) / 1e6
    return stress - MATERIALS[c[0]][2]


def too_slender(x, c):
    width, height = x
    return height - 4.0 * width


problem = Quorlith.Problem(bounds=[0.01, 0.3, 0.01, 0.5], categorical=[len(MATERIALS)],
                           constraints=[overstress, too_slender], target=mass)
result = problem.Minimize(stop_tests=3000, stop_seconds=60)
print(result)

best = result.minimum
width, height = best.coordinate
print(f"Lightest beam: {MATERIALS[best.categorical[0]][0]}, {1000 * width:.1f} mm wide, "
      f"{1000 * height:.1f} mm high, {best.value:.1f} kg")
print("Local minima found:")
for t in result.locals:
    width, height = t.coordinate
    print(f"  {MATERIALS[t.categorical[0]][0]:10} {1000 * width:6.1f} x {1000 * height:6.1f} mm  {t.value:6.1f} kg")
