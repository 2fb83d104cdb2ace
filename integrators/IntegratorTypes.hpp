// Enumerations shared by the integrator input, the factories and the Lumo
// integrators. Values are fixed: they travel as numbers through the records.
// The type and the order have an int underneath, so that a number outside
// the list that reaches the factory is a value it can refuse.
#pragma once

enum IntegratorType : int { LUMO = 0, LIMEX = 1, IDAS = 2 };

enum IntegrationOrder : int { ZEROTH = 0, FIRST_FORWARD = 1, FIRST_REVERSE = 2, SECOND_REVERSE = 3 };

// How the Lumo integrators treat first-order forward sensitivities:
// not at all, carried along the steps the state error control chooses, or
// carried and included in the error control.
enum LumoSensitivityStrategy {
  NO_SENSITIVITIES = 0,
  FAST_SENSITIVITIES = 1,
  ERROR_CONTROLLED_SENSITIVITIES = 2
};
