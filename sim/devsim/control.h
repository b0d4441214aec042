// "devsim power" and "devsim panel": a second terminal's controls and view
// of a running simulated unit.
#ifndef SIM_DEVSIM_CONTROL_H
#define SIM_DEVSIM_CONTROL_H

// devsim power --root DIR [--supply KIND] [--capacity PCT|unreadable|garbage]
//   [--temp normal|hot|cold] [--drain P] [--power-speed N] [--switch-on]
int PowerCommand(int argc, char **argv);
// devsim panel --root DIR [--once]
int PanelCommand(int argc, char **argv);
void ControlUsage(void);

#endif
