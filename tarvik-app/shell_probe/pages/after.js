// Runs after a script that is not there.
window.afterRan = true;
