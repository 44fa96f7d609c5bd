export * from "./annotation";
export * from "./constants";
export * from "./functions";
