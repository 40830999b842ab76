package net.orvanta.other;

// The only class of a launcher archive that lacks the main class.
public class Placeholder {}
