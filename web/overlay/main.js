// Validator overlay.
window.narvoPinforge = window.narvoPinforge || {};
